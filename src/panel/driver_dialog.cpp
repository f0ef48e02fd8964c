/*
 * Builds the window in which the user types a valid range for each camera slider, and a second
 * window that edits the camera's own controls live. open() raises a flag that blocks closing and
 * Done, show_controls() fills the second window, and controls_finished() lowers the flag once that
 * window is gone and its follow-up work has ended. After that, Done reads the typed texts, closes
 * the window and hands the rows to the caller, while a plain close reports through a different
 * callback. Windows are held in QPointers, so a window that Qt has deleted reads as null.
 */
#include "panel/driver_dialog.h"

#include "common/console.h"
#include "common/guarded.h"
#include "panel/widgets.h"
#include "settings/controls.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <limits>

namespace lumivane::panel {

// Built once, on the first call. The gamma row takes both its name and its limits from the
// settings declaration, so a change there reaches this editor without an edit here. The other rows
// carry literal limits.
const std::vector<RangeEditorRow>& range_editor_rows() {
    static const std::vector<RangeEditorRow> rows = {
        {"Brightness", "Brightness", 0, 255},
        {"Contrast", "Contrast", 0, 255},
        {settings::key_of(settings::Control::CamGamma), settings::key_of(settings::Control::CamGamma),
         settings::decl(settings::Control::CamGamma).lo, settings::decl(settings::Control::CamGamma).hi},
        {"Saturation", "Saturation", 0, 255},
        {"Gain", "Gain", 0, 255},
        {"Exposure", "Exposure", 1, 100},
        {"Sharpness", "Hard sharpen", 0, 255},
        {"Zoom", "Zoom", 10, 15},
    };
    return rows;
}

// Chooses between integer and shortest decimal form: 255.0 gives "255" and 0.1 gives "0.1". NaN
// fails the equality test and goes to to_chars, as do infinities and large numbers.
std::string bound_text(double v) {
    // The 1e15 limit keeps the cast to long long well inside its range. 1e15 itself fails the
    // strict comparison and is written by to_chars.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest; '.' in any locale
    // to_chars writes no terminating zero, so the string is cut at the end pointer it returns.
    return std::string(buf, r.ptr);
}

namespace {

// A window whose close request is answered by a callable (true: it closes).
class AskingWindow : public QWidget {
public:
    // An empty may_close means the window closes without asking, which is how the controls window
    // uses it.
    AskingWindow(QWidget* parent, Qt::WindowFlags flags, std::function<bool()> may_close)
        : QWidget(parent, flags), may_close_(std::move(may_close)) {}
    // Closes without asking: the flag must be set before close(), because closeEvent() runs inside
    // that call and would otherwise put the question to may_close_.
    void end() {
        ending_ = true;
        close();
    }

protected:
    void closeEvent(QCloseEvent* e) override {
        // Starts as true so that a window being ended, or one with no callable, is accepted
        // without further tests.
        bool ok = true;
        if (!ending_ && may_close_)
            common::guarded("Sync Hardware close", [&] { ok = may_close_(); });
        if (ok)
            e->accept();
        else
            e->ignore();
    }

private:
    std::function<bool()> may_close_;
    bool ending_ = false;
};

// Top left corner that centres a w by h window, from the primary screen's size. For 500 by 550 on
// 1920 by 1080 it is 960 - 250 = 710 and 540 - 275 = 265. Without a screen the same 1920 by 1080
// is assumed.
QPoint screen_centred(int w, int h) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect g = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
    return {g.width() / 2 - w / 2, g.height() / 2 - h / 2};
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// The main window is the QObject parent of this object and also the widget parent of the windows
// it opens.
DriverDialog::DriverDialog(QWidget* main_window, DriverDialogOps ops)
    : QObject(main_window), main_window_(main_window), ops_(std::move(ops)) {}

// The windows are children of the main window, not of this object, so they have to be deleted here
// or they would stay on screen after it.
DriverDialog::~DriverDialog() {
    // Deleting the controls window emits destroyed, whose handler would call into ops_ in the
    // middle of this destructor. The connection has to go before the delete.
    if (controls_window)
        controls_window->disconnect(this); // its closing is no news now
    // The warning is a child of the sync window, so it goes first. Its QPointer would also turn
    // null if the parent were deleted before it, and deleting null does nothing.
    delete done_warning.data();
    delete controls_window.data();
    delete sync_popup.data();
}

// Builds and shows the sync window, with one row of two entries for each editor row. It does not
// open the controls window itself: the caller follows with show_controls(), or calls
// controls_finished() when there is nothing to wait for.
void DriverDialog::open(const std::map<std::string, std::pair<double, double>>& active_bounds) {
    auto* win =
        new AskingWindow(main_window_, Qt::Window, [this] { return on_sync_popup_close(); });
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle(QStringLiteral("Sync Hardware"));
    win->setObjectName(QStringLiteral("sync_popup"));
    win->setStyleSheet(QStringLiteral("#sync_popup { background: #242424; }"));
    win->setFixedSize(500, 550);
    win->move(screen_centred(500, 550));
    sync_popup = win;
    // Raised here and not in show_controls(), so closing and Done are already refused before the
    // controls window appears.
    os_window_open_ = true;

    auto* col = new QVBoxLayout(win);
    col->setContentsMargins(0, 10, 0, 0);
    col->setSpacing(0);
    col->addWidget(make_label(win, QStringLiteral("Camera Firmware Open"),
                              ui_font(QStringLiteral("Segoe UI"), 16, true), QColor("#E74C3C")),
                   0, Qt::AlignHCenter);
    col->addSpacing(5);
    QLabel* steps =
        make_label(win,
                   QStringLiteral("1. Adjust settings in the grey OS window, then click "
                                  "'OK'.\n2. Set custom valid ranges for this camera "
                                  "below.\n3. Click 'Done' below to sync and restart."),
                   ui_font(QStringLiteral("Segoe UI"), 12));
    steps->setAlignment(Qt::AlignHCenter);
    col->addWidget(steps, 0, Qt::AlignHCenter);
    col->addSpacing(10);

    QWidget* editor = make_frame(win);
    auto* grid = new QGridLayout(editor);
    grid->setContentsMargins(20, 5, 20, 5);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    const QFont head = ui_font(QStringLiteral("Segoe UI"), 12, true);
    grid->addWidget(make_label(editor, QStringLiteral("Parameter"), head), 0, 0, Qt::AlignLeft);
    grid->addWidget(make_label(editor, QStringLiteral("Min Value"), head), 0, 1, Qt::AlignHCenter);
    grid->addWidget(make_label(editor, QStringLiteral("Max Value"), head), 0, 2, Qt::AlignHCenter);
    // Drops the pointers of an earlier window, so that Done reads just the entries created below.
    range_entries.clear();
    // Row 0 of the grid holds the headings.
    int r = 1;
    const QFont cell = ui_font(QStringLiteral("Segoe UI"), 11);
    for (const RangeEditorRow& row : range_editor_rows()) {
        double lo = row.fallback_lo, hi = row.fallback_hi;
        // The lookup uses the row's name and not its label: the row shown as "Sharpness" is found
        // under "Hard sharpen".
        if (auto it = active_bounds.find(row.name); it != active_bounds.end()) {
            lo = it->second.first;
            hi = it->second.second;
        }
        QLabel* label = make_label(editor, QString::fromLatin1(row.label), cell);
        label->setFixedWidth(100);
        grid->addWidget(label, r, 0, Qt::AlignLeft);
        auto* min_e = new TextEntry(editor);
        auto* max_e = new TextEntry(editor);
        for (TextEntry* e : {min_e, max_e}) {
            e->setFixedWidth(80);
            e->setFont(cell);
        }
        min_e->set(q(bound_text(lo)));
        max_e->set(q(bound_text(hi)));
        grid->addWidget(min_e, r, 1);
        grid->addWidget(max_e, r, 2);
        range_entries.emplace_back(row.name, min_e, max_e);
        ++r;
    }
    col->addWidget(editor);
    col->addSpacing(15);
    btn_done = new Button(QStringLiteral("Done (Sync & Restart)"), win);
    btn_done->set_colors(QStringLiteral("#27AE60"), QStringLiteral("#1E8449"));
    btn_done->setFont(ui_font(QStringLiteral("Segoe UI"), 14, true));
    btn_done->setFixedSize(220, 40);
    // Done goes through on_done_wrapper(), not through close(), so the window's close question is
    // not involved.
    connect(btn_done, &QPushButton::clicked, this,
            [this] { common::guarded("Done (Sync & Restart)", [this] { on_done_wrapper(); }); });
    col->addWidget(btn_done, 0, Qt::AlignHCenter);
    col->addSpacing(15);
    col->addStretch(1);
    win->show();
    win->raise();
    win->activateWindow();
}

// Builds one grid row per device control: name, a matching input widget and a note on its range. A
// change by the user goes straight to ops_.set_control with the control's id, so OK merely closes
// the window and has nothing to save.
void DriverDialog::show_controls(const std::vector<platform::DeviceControl>& controls) {
    delete controls_window.data();
    auto* win = new AskingWindow(main_window_, Qt::Window | Qt::WindowStaysOnTopHint, {});
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle(QStringLiteral("Camera Properties"));
    win->setObjectName(QStringLiteral("camera_properties"));
    win->setStyleSheet(QStringLiteral("#camera_properties { background: #3a3a3a; }"));
    win->resize(420, 480);
    controls_window = win;
    // Listening to destroyed covers every way the window can go, whether by OK, its frame or a
    // delete. With a controls_closed callback, the flag stays up until its owner calls
    // controls_finished(). Without one it is lowered here, or Done would be refused for good.
    connect(win, &QObject::destroyed, this, [this] {
        common::guarded("Camera Properties closed", [this] {
            if (ops_.controls_closed)
                ops_.controls_closed();
            else
                controls_finished();
        });
    });

    auto* col = new QVBoxLayout(win);
    auto* scroll = new QScrollArea(win);
    scroll->setWidgetResizable(true);
    QWidget* body = make_frame(scroll);
    auto* grid = new QGridLayout(body);
    const QFont font = ui_font(QStringLiteral("Segoe UI"), 11);
    int r = 0;
    if (controls.empty())
        grid->addWidget(make_label(body, QStringLiteral("This camera reports no controls."), font),
                        0, 0, 1, 3);
    for (const platform::DeviceControl& c : controls) {
        grid->addWidget(make_label(body, q(c.name), font), r, 0);
        // A copy for the handlers, which run long after the loop's reference to c has ended.
        const std::uint32_t id = c.id;
        // Each case must set this, because it is dereferenced right after the switch. A new kind
        // needs its own case.
        QWidget* input = nullptr;
        QString range;
        switch (c.kind) {
        case platform::DeviceControl::Kind::Integer: {
            auto* spin = new QSpinBox(body);
            // Device limits are long long while QSpinBox holds int, so values outside int are
            // clamped: 4294967295 becomes 2147483647.
            const auto lim = [](long long v) {
                return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(),
                                                              std::numeric_limits<int>::max()));
            };
            // The range comes before the value, since a spin box clamps setValue() to its current
            // range, which is 0 to 99 by default.
            spin->setRange(lim(c.min), lim(c.max));
            spin->setSingleStep(lim(c.step));
            spin->setValue(lim(c.value));
            // Without this, typing 120 would send 1, 12 and 120 to the camera. Now the value is
            // sent when editing ends.
            spin->setKeyboardTracking(false);
            // Connected after setValue(), so filling in the current value does not write it back
            // to the device.
            connect(spin, &QSpinBox::valueChanged, this, [this, id](int v) {
                if (ops_.set_control)
                    ops_.set_control(id, v);
            });
            input = spin;
            range = QStringLiteral("%1 .. %2, step %3").arg(c.min).arg(c.max).arg(c.step);
            break;
        }
        case platform::DeviceControl::Kind::Boolean: {
            auto* box = new QCheckBox(body);
            box->setChecked(c.value != 0);
            // clicked, unlike toggled, is not emitted by setChecked(), so just the user's own
            // clicks reach the camera.
            connect(box, &QCheckBox::clicked, this, [this, id](bool on) {
                if (ops_.set_control)
                    ops_.set_control(id, on ? 1 : 0);
            });
            input = box;
            range = QStringLiteral("on / off");
            break;
        }
        case platform::DeviceControl::Kind::Menu: {
            auto* menu = new QComboBox(body);
            for (const auto& [value, label] : c.menu) {
                // The device's value travels as item data because it need not equal the index:
                // with values 1 and 3, choosing the second entry sends 3.
                menu->addItem(q(label), QVariant::fromValue(value));
                if (value == c.value)
                    menu->setCurrentIndex(menu->count() - 1);
            }
            // activated fires on a user's choice and not on setCurrentIndex(), so the preselection
            // above sends nothing.
            connect(menu, &QComboBox::activated, this, [this, id, menu](int i) {
                if (ops_.set_control)
                    ops_.set_control(id, menu->itemData(i).toLongLong());
            });
            input = menu;
            range = QStringLiteral("menu");
            break;
        }
        // A button has no value to show. Pressing it sends 1 as the trigger, and its range column
        // stays empty.
        case platform::DeviceControl::Kind::Button: {
            auto* button = new QPushButton(QStringLiteral("Run"), body);
            connect(button, &QPushButton::clicked, this, [this, id] {
                if (ops_.set_control)
                    ops_.set_control(id, 1);
            });
            input = button;
            break;
        }
        }
        input->setEnabled(!c.read_only);
        grid->addWidget(input, r, 1);
        grid->addWidget(make_label(body, range, font, QColor("#A0A0A0")), r, 2);
        ++r;
    }
    grid->setRowStretch(r, 1);
    scroll->setWidget(body);
    col->addWidget(scroll, 1);
    auto* ok = new Button(QStringLiteral("OK"), win);
    ok->setFixedSize(100, 30);
    connect(ok, &QPushButton::clicked, win, &QWidget::close);
    col->addWidget(ok, 0, Qt::AlignRight);
    win->show();
}

// The one place that lowers the flag. From here on, closing and Done are accepted.
void DriverDialog::controls_finished() {
    os_window_open_ = false;
}

// Answers the sync window's close request: false keeps it open and prints the reason on the
// console. Done does not pass through here, so closed and done are not both called for one window.
bool DriverDialog::on_sync_popup_close() {
    if (os_window_open_) {
        common::console_line(kCannotCloseLine);
        return false;
    }
    // The window goes with this close; the rest is the caller's.
    if (ops_.closed)
        QMetaObject::invokeMethod(
            this, [this] { ops_.closed(); }, Qt::QueuedConnection);
    return true;
}

// With the controls window still pending, shows a modal warning, or raises the one already open,
// and leaves the typed ranges untouched. Otherwise it collects the rows and finishes.
void DriverDialog::on_done_wrapper() {
    if (os_window_open_) {
        if (done_warning) {
            done_warning->raise();
            return;
        }
        auto* w = new QDialog(sync_popup, Qt::Window | Qt::WindowStaysOnTopHint);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setWindowTitle(QStringLiteral("Warning"));
        w->setFixedSize(400, 150);
        w->setWindowModality(Qt::ApplicationModal);
        w->move(screen_centred(400, 150));
        auto* col = new QVBoxLayout(w);
        col->addSpacing(30);
        col->addWidget(make_label(w,
                                  QStringLiteral("The camera Hardware popup (gray) is still open,\n"
                                                 "please close it first before Syncing."),
                                  ui_font(QStringLiteral("Segoe UI"), 12, true), QColor("#E74C3C")),
                       0, Qt::AlignHCenter);
        col->addSpacing(20);
        auto* ok = new Button(QStringLiteral("OK"), w);
        ok->setFixedWidth(100);
        connect(ok, &QPushButton::clicked, w, &QWidget::close);
        col->addWidget(ok, 0, Qt::AlignHCenter);
        done_warning = w;
        w->show();
        return;
    }
    // The texts are copied before end_window(), which clears range_entries and closes the window
    // that owns the entries. An entry that no longer exists gives an empty text. Parsing is left
    // to the receiver.
    std::vector<TypedRangeRow> rows;
    for (const auto& [name, lo, hi] : range_entries)
        rows.push_back(
            {name, lo ? lo->get().toStdString() : "", hi ? hi->get().toStdString() : ""});
    end_window();
    if (ops_.done)
        ops_.done(rows);
}

void DriverDialog::end_window() {
    range_entries.clear();
    // The cast holds because open() stores an AskingWindow in sync_popup. end() skips the close
    // question, so the closed callback stays silent.
    if (auto* w = static_cast<AskingWindow*>(sync_popup.data()))
        w->end();
}

} // namespace lumivane::panel
