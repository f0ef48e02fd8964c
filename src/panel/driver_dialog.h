#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/video_devices.h"

class QDialog;

namespace lumivane::panel {

class Button;
class TextEntry;

struct RangeEditorRow {
    const char* label; // as shown
    const char* name;  // the slider row's name, the key of its range
    double fallback_lo, fallback_hi;
};
// "Brightness" ... "Zoom", in the editor's order ("Hard sharpen" shown as "Sharpness").
const std::vector<RangeEditorRow>& range_editor_rows();

// A bound as an entry shows it: "255" for a whole number, else its shortest
// decimal form ("0.1"), with '.' as the decimal point.
std::string bound_text(double v);

// One row of the range editor as typed: row name, minimum and maximum text.
struct TypedRangeRow {
    std::string name;
    std::string min_text, max_text;
};

// What the driver settings dialog runs. Any may be empty.
struct DriverDialogOps {
    // A control of the camera changed in the controls window.
    std::function<void(std::uint32_t id, long long value)> set_control;
    // The controls window closed: the format is requested again, then
    // controls_finished() must be called.
    std::function<void()> controls_closed;
    // "Done (Sync & Restart)" once the controls window has finished, with
    // the editor's rows in order (the dialog is gone by then).
    std::function<void(const std::vector<TypedRangeRow>& rows)> done;
    // The close request once the controls window has finished (the dialog
    // is gone by then).
    std::function<void()> closed;
};

inline constexpr const char* kCannotCloseLine =
    "Cannot close: Please click 'OK' on the grey OS Camera Window first!";

// The "Sync Hardware" window of "Cam-Firmwr" with its range editor, and the
// camera's own controls (a window of ours built from the device's control
// list, in place of a driver's property sheet). While the controls window is
// open, and until the format has been requested again after it, the close
// request and Done are refused. Main thread only.
class DriverDialog : public QObject {
    Q_OBJECT
public:
    DriverDialog(QWidget* main_window, DriverDialogOps ops);
    ~DriverDialog() override;

    // Builds the window; `active_bounds` holds the current range of each
    // slider row by name (rows absent from it show their fallback range).
    void open(const std::map<std::string, std::pair<double, double>>& active_bounds);
    // The controls window over the device's controls.
    void show_controls(const std::vector<platform::DeviceControl>& controls);
    // The format re-lock after the controls window has ended.
    void controls_finished();

    bool os_window_open() const { return os_window_open_; }
    bool is_open() const { return !sync_popup.isNull(); }
    // The window's close request; false when refused.
    bool on_sync_popup_close();
    void on_done_wrapper();

    QPointer<QWidget> sync_popup;
    QPointer<Button> btn_done;
    QPointer<QWidget> controls_window;
    QPointer<QDialog> done_warning;
    // Row name to its (minimum, maximum) entries, in the editor's order.
    std::vector<std::tuple<std::string, QPointer<TextEntry>, QPointer<TextEntry>>> range_entries;

private:
    void end_window();
    QWidget* main_window_;
    DriverDialogOps ops_;
    bool os_window_open_ = false;
};

} // namespace lumivane::panel
