/*
 * Lets the user pick a camera and one of its formats, and hands the pair to the application. A
 * scan, run by a callback, supplies the formats per camera; the window reads them back as JSON
 * each time the camera changes, which decides whether Apply is enabled. Apply leads through a
 * warning dialog unless the user has switched that off. The object outlives its windows, so
 * handlers test their QPointers before touching a widget.
 */
#include "panel/hardware_window.h"

#include "common/guarded.h"
#include "panel/widgets.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace lumivane::panel {

const char* const kHardwareWarningText =
    "Please Note:\nSwitching cameras closes the Live View window, and can take many seconds, "
    "often 20 or more. This is a hardware limitation. The program may seem to 'hang', or be "
    "unresponsive during this time, but the Live View window will eventually reappear. If the "
    "Live View window appears, but is black, 90% of the time that is due to a camera 'lockup' "
    "or USB failure to reconnect. If that happens, close or end the program (if needed using "
    "the Task Manager), unplug the camera, wait for 10 seconds, and plug the camera back in, "
    "preferably into a different USB port (but that's usually not needed, the same port is "
    "fine). This resets everything. Restart the app and it should continue normally.";

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Keeps the order of the source, which matters because the first format is the default choice.
QStringList q_list(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v)
        out << q(s);
    return out;
}

void set_label_colour(QLabel* l, const QString& colour) {
    l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(colour));
}

// Accepts null, because the window may have been closed while a scan was running.
void set_enabled(QWidget* w, bool on) {
    if (w)
        w->setEnabled(on);
}

} // namespace

HardwareConfiguration::HardwareConfiguration(QWidget* main_window, HardwareConfigOps ops)
    : QObject(main_window), main_window_(main_window), ops_(std::move(ops)) {}

// Both windows are children of the main window, so they would stay open after this object if they
// were not deleted here.
HardwareConfiguration::~HardwareConfiguration() {
    delete warning_window.data();
    delete cam_res_window.data();
}

// Looks up the camera's name in the scan results, an object of arrays of strings. A missing
// callback, an unknown camera or another shape gives an empty list, and entries that are not
// strings are skipped. Callers take an empty list to mean that no format is known.
std::vector<std::string> HardwareConfiguration::format_list(const std::string& cam) const {
    std::vector<std::string> out;
    if (!ops_.interrogation_results)
        return out;
    // Held as a local copy because the iterator below points into it.
    const nlohmann::ordered_json results = ops_.interrogation_results();
    if (!results.is_object())
        return out;
    auto it = results.find(cam);
    if (it == results.end() || !it->is_array())
        return out;
    for (const auto& v : *it)
        if (v.is_string())
            out.push_back(v.get<std::string>());
    return out;
}

// Shows the window, or brings the existing one to the front. A new one is filled from what is
// known already, so a scan is not needed when the results or the last format are at hand.
void HardwareConfiguration::open_camera_resolution_window() {
    if (cam_res_window) {
        cam_res_window->raise();
        cam_res_window->activateWindow();
        return;
    }
    auto* win = new QWidget(main_window_, Qt::Window | Qt::WindowStaysOnTopHint);
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle(QStringLiteral("Hardware Configuration"));
    win->setObjectName(QStringLiteral("cam_res_window"));
    win->setStyleSheet(QStringLiteral("#cam_res_window { background: #242424; }"));
    win->resize(400, 450);
    cam_res_window = win;

    auto* col = new QVBoxLayout(win);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QWidget* top = make_frame(win);
    auto* top_col = new QVBoxLayout(top);
    top_col->setContentsMargins(20, 10, 20, 10);
    top_col->setSpacing(0);
    btn_detect = new Button(QStringLiteral("Detect Camera(s)"), top);
    btn_detect->setFont(ui_font(QStringLiteral("Segoe UI"), 12, true));
    btn_detect->setFixedHeight(32);
    connect(btn_detect, &QPushButton::clicked, this, [this] {
        common::guarded("Detect Camera(s)", [this] { _run_hardware_interrogation(); });
    });
    top_col->addWidget(btn_detect);
    top_col->addSpacing(5);
    lbl_interrogation_status =
        make_label(top, QStringLiteral("Click to map supported resolutions."),
                   ui_font(QStringLiteral("Segoe UI"), 11));
    top_col->addWidget(lbl_interrogation_status, 0, Qt::AlignHCenter);
    top_col->addSpacing(5);
    col->addWidget(top);

    // Adds a widget with 20 pixels at either side and the given gaps above and below. It captures
    // by reference and is used just within this method.
    auto padded = [&](QWidget* w, int above, int below) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(20, 0, 20, 0);
        row->addWidget(w);
        col->addSpacing(above);
        col->addLayout(row);
        col->addSpacing(below);
    };
    padded(
        make_label(win, QStringLiteral("Select Camera:"), ui_font(QStringLiteral("Segoe UI"), 13)),
        0, 0);
    const std::vector<std::string> cams =
        ops_.cam_list ? ops_.cam_list() : std::vector<std::string>{};
    sub_cam_dropdown = new OptionMenu(q_list(cams), win);
    connect(sub_cam_dropdown, &OptionMenu::chosen, this, [this](const QString& cam) {
        common::guarded("camera menu", [&] { _on_sub_cam_change(cam); });
    });
    padded(sub_cam_dropdown, 0, 10);
    // The camera in use, if there is one, is preselected. The format choice further down relies on
    // the same value.
    const std::optional<std::string> cam =
        ops_.current_cam_name ? ops_.current_cam_name() : std::nullopt;
    if (cam && !cam->empty())
        sub_cam_dropdown->set(q(*cam));

    padded(make_label(win, QStringLiteral("Select Resolution/Codec:"),
                      ui_font(QStringLiteral("Segoe UI"), 13)),
           0, 0);
    // Holds a placeholder and not a format, which is why Apply starts disabled.
    sub_res_dropdown = new OptionMenu({QString::fromLatin1(kPendingFormats)}, win);
    padded(sub_res_dropdown, 0, 20);

    btn_apply = new Button(QStringLiteral("Apply Hardware Settings"), win);
    btn_apply->setFixedHeight(32);
    btn_apply->setEnabled(false);
    connect(btn_apply, &QPushButton::clicked, this, [this] {
        common::guarded("Apply Hardware Settings", [this] { confirm_and_apply(); });
    });
    padded(btn_apply, 10, 10);
    col->addStretch(1);

    // What is already known: the scan's list of the camera in use, else the
    // format of the last switch.
    const std::optional<std::string> saved =
        ops_.current_res_string ? ops_.current_res_string() : std::nullopt;
    // Three outcomes follow. With a scanned list, the saved format is chosen if the list has it,
    // else the first entry. With just a saved format, that becomes the sole choice. With neither,
    // the placeholder stays and Apply remains disabled.
    const std::vector<std::string> known =
        cam && !cam->empty() ? format_list(*cam) : std::vector<std::string>{};
    if (!known.empty()) {
        sub_res_dropdown->set_values(q_list(known));
        const bool has_saved = saved && !saved->empty() &&
                               std::find(known.begin(), known.end(), *saved) != known.end();
        sub_res_dropdown->set(q(has_saved ? *saved : known.front()));
        btn_apply->setEnabled(true);
        lbl_interrogation_status->setText(QStringLiteral("Hardware previously mapped."));
    } else if (saved && !saved->empty()) {
        sub_res_dropdown->set_values({q(*saved)});
        sub_res_dropdown->set(q(*saved));
        btn_apply->setEnabled(true);
    }
    win->show();
}

// Refills the format menu for the chosen camera. It runs on the user's choice and again at the end
// of a scan, when the same camera may have gained formats.
void HardwareConfiguration::_on_sub_cam_change(const QString& selected_cam) {
    if (!sub_res_dropdown || !btn_apply)
        return;
    const std::string cam = selected_cam.toStdString();
    const std::vector<std::string> list = format_list(cam);
    // Apply is disabled here because the menu now shows a message, which must not be passed on as
    // a format.
    if (list.empty()) {
        sub_res_dropdown->set_values({QString::fromLatin1(kNoVerifiedFormats)});
        btn_apply->setEnabled(false);
        return;
    }
    sub_res_dropdown->set_values(q_list(list));
    const std::optional<std::string> current =
        ops_.current_cam_name ? ops_.current_cam_name() : std::nullopt;
    const std::optional<std::string> saved =
        ops_.current_res_string ? ops_.current_res_string() : std::nullopt;
    // The saved format belongs to the camera in use. For another camera it is ignored even if the
    // list contains the same text, and the first entry is taken.
    const bool keep = current && cam == *current && saved && !saved->empty() &&
                      std::find(list.begin(), list.end(), *saved) != list.end();
    sub_res_dropdown->set(q(keep ? *saved : list.front()));
    btn_apply->setEnabled(true);
}

// Locks the controls, starts the status animation and hands the camera list to the scan. The rest
// happens in _on_interrogation_complete(), once the scan calls done.
void HardwareConfiguration::_run_hardware_interrogation() {
    set_enabled(btn_detect, false);
    set_enabled(sub_cam_dropdown, false);
    set_enabled(sub_res_dropdown, false);
    set_enabled(btn_apply, false);
    // Must be set before the animation starts, since that returns at once while the flag is false.
    is_interrogating_ = true;
    _animate_interrogation_status(0, 0);
    const std::vector<std::string> cams =
        ops_.cam_list ? ops_.cam_list() : std::vector<std::string>{};
    // The scan may finish after this object is gone. The QPointer then reads null and done does
    // nothing. run_scan has to call done on the main thread, because completion touches widgets.
    QPointer<HardwareConfiguration> self(this);
    auto done = [self] {
        if (self)
            self->_on_interrogation_complete();
    };
    // Without a scan callback, completion still comes from the event loop after this method has
    // returned, so the controls are unlocked again.
    if (ops_.run_scan)
        ops_.run_scan(cams, done);
    else
        QTimer::singleShot(0, this, done);
}

// Draws one frame and schedules the next after 750 ms, until the flag falls or the label is gone.
// Colour and dots advance together: (0,0), (1,1), (0,2), (1,3), then (0,0) again, a cycle of 3
// seconds.
void HardwareConfiguration::_animate_interrogation_status(int color_state, int dot_count) {
    if (!is_interrogating_ || !lbl_interrogation_status)
        return;
    lbl_interrogation_status->setText(QStringLiteral("Interrogating USB Bus") +
                                      QString(dot_count, QChar('.')));
    set_label_colour(lbl_interrogation_status,
                     color_state == 0 ? QStringLiteral("#FFFFFF") : QStringLiteral("#5A7360"));
    const int next_state = color_state == 0 ? 1 : 0;
    const int next_dots = (dot_count + 1) % 4;
    // With this object as the timer's context, a pending frame is dropped when the object is
    // destroyed.
    QTimer::singleShot(750, this, [this, next_state, next_dots] {
        common::guarded("interrogation status",
                        [&] { _animate_interrogation_status(next_state, next_dots); });
    });
}

// Ends the scan's locked state and reloads the formats of the selected camera.
void HardwareConfiguration::_on_interrogation_complete() {
    // Cleared before the label test, so the flag does not stay set when the window was closed
    // during the scan.
    is_interrogating_ = false;
    if (!lbl_interrogation_status)
        return;
    // Apply is not enabled with the others: the refill below decides that by whether the camera
    // has formats.
    set_enabled(btn_detect, true);
    set_enabled(sub_cam_dropdown, true);
    set_enabled(sub_res_dropdown, true);
    lbl_interrogation_status->setText(QStringLiteral("Hardware mapped successfully."));
    set_label_colour(lbl_interrogation_status, QStringLiteral("#FFFFFF"));
    if (sub_cam_dropdown)
        _on_sub_cam_change(sub_cam_dropdown->get());
}

// Applies at once if the user has turned the warning off. Otherwise it opens the warning, and
// on_ok() does the applying. Closing the warning by its frame therefore changes nothing.
void HardwareConfiguration::confirm_and_apply() {
    if (ops_.hide_warning && ops_.hide_warning()) {
        if (ops_.apply && sub_cam_dropdown && sub_res_dropdown)
            ops_.apply(sub_cam_dropdown->get().toStdString(),
                       sub_res_dropdown->get().toStdString());
        return;
    }
    // A second request while the warning is open raises it and does not stack another.
    if (warning_window) {
        warning_window->raise();
        return;
    }
    // A child of the main window and not of the configuration window, so the two can close
    // independently. That is why on_ok() checks the menus again.
    auto* dlg = new QDialog(main_window_, Qt::Window | Qt::WindowStaysOnTopHint);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QStringLiteral("Hardware Change Warning"));
    dlg->setObjectName(QStringLiteral("hardware_warning"));
    dlg->setStyleSheet(QStringLiteral("#hardware_warning { background: #242424; }"));
    dlg->resize(500, 480);
    dlg->setWindowModality(Qt::ApplicationModal);
    warning_window = dlg;
    auto* col = new QVBoxLayout(dlg);
    col->setContentsMargins(20, 20, 20, 0);
    QLabel* text = make_label(dlg, QString::fromLatin1(kHardwareWarningText),
                              ui_font(QStringLiteral("Segoe UI"), 12), QColor("#F1C40F"));
    text->setWordWrap(true);
    text->setMaximumWidth(460);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    col->addWidget(text);
    col->addSpacing(20 + 10);
    warning_dont_show = new CheckBox(QStringLiteral("Do not show again."), dlg);
    warning_dont_show->setFont(ui_font(QStringLiteral("Segoe UI"), 11));
    // set_text_color() is called through CheckBox, the type stored in this pointer just above.
    static_cast<CheckBox*>(warning_dont_show.data())->set_text_color(QColor("white"));
    col->addWidget(warning_dont_show, 0, Qt::AlignHCenter);
    col->addSpacing(10 + 20);
    warning_ok = new Button(QStringLiteral("OK"), dlg);
    warning_ok->setFixedSize(120, 36);
    warning_ok->setFont(ui_font(QStringLiteral("Segoe UI"), 12, true));
    connect(warning_ok, &QPushButton::clicked, this,
            [this] { common::guarded("Hardware Change Warning OK", [this] { on_ok(); }); });
    col->addWidget(warning_ok, 0, Qt::AlignHCenter);
    col->addSpacing(20);
    col->addStretch(1);
    dlg->show();
}

// Saves the "do not show again" choice, closes the warning and then applies the camera and format
// the menus show at this moment.
void HardwareConfiguration::on_ok() {
    // Read before the dialog closes, since the check box belongs to it and is deleted with it.
    if (warning_dont_show && warning_dont_show->isChecked() && ops_.remember_hide_warning)
        ops_.remember_hide_warning();
    if (warning_window)
        warning_window->close();
    // If the configuration window has gone in the meantime, its menus are null and nothing is
    // applied.
    if (ops_.apply && sub_cam_dropdown && sub_res_dropdown)
        ops_.apply(sub_cam_dropdown->get().toStdString(), sub_res_dropdown->get().toStdString());
}

} // namespace lumivane::panel
