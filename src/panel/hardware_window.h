#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class QCheckBox;
class QDialog;
class QLabel;

namespace lumivane::panel {

class Button;
class OptionMenu;

// What the hardware configuration window reads and runs. Any may be empty.
struct HardwareConfigOps {
    std::function<std::vector<std::string>()> cam_list;
    std::function<std::optional<std::string>()> current_cam_name;
    std::function<std::optional<std::string>()> current_res_string;
    // Camera name to its formats, best first (the last scan's results).
    std::function<nlohmann::ordered_json()> interrogation_results;
    // Starts a scan of `cam_list`; `done` runs on the main thread once the
    // results have been stored.
    std::function<void(std::vector<std::string> cam_list, std::function<void()> done)> run_scan;
    // "Hide_Hardware_Warning" of the settings in memory.
    std::function<bool()> hide_warning;
    // Sets it true and saves the settings.
    std::function<void()> remember_hide_warning;
    // The camera switch with the two menus' values.
    std::function<void(const std::string& cam_name, const std::string& res_text)> apply;
};

inline constexpr const char* kPendingFormats = "Pending Interrogation...";
inline constexpr const char* kNoVerifiedFormats = "No verified formats found.";
extern const char* const kHardwareWarningText;

// The "Hardware Configuration" window with its capability scan, and the
// "Hardware Change Warning" before a switch. The object lives with the main
// window; the windows are built anew at each opening. Main thread only.
class HardwareConfiguration : public QObject {
    Q_OBJECT
public:
    HardwareConfiguration(QWidget* main_window, HardwareConfigOps ops);
    ~HardwareConfiguration() override;
    const HardwareConfigOps& ops() const { return ops_; }

    // Opens the window, or gives the open one the focus.
    void open_camera_resolution_window();
    // Refills the format menu for a camera (the camera menu's command).
    void _on_sub_cam_change(const QString& selected_cam);
    // Detect Camera(s).
    void _run_hardware_interrogation();
    // Apply Hardware Settings: the warning first unless it is hidden.
    void confirm_and_apply();
    // The warning's OK.
    void on_ok();

    bool is_interrogating() const { return is_interrogating_; }

    // --- the window's widgets while it exists ---------------------------------
    QPointer<QWidget> cam_res_window;
    QPointer<Button> btn_detect;
    QPointer<QLabel> lbl_interrogation_status;
    QPointer<OptionMenu> sub_cam_dropdown;
    QPointer<OptionMenu> sub_res_dropdown;
    QPointer<Button> btn_apply;
    // The warning window while it is open.
    QPointer<QDialog> warning_window;
    QPointer<QCheckBox> warning_dont_show;
    QPointer<Button> warning_ok;

private:
    void _animate_interrogation_status(int color_state, int dot_count);
    void _on_interrogation_complete();
    std::vector<std::string> format_list(const std::string& cam) const;

    QWidget* main_window_;
    HardwareConfigOps ops_;
    bool is_interrogating_ = false;
};

} // namespace lumivane::panel
