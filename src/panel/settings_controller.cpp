/*
 * Moves settings between the stored JSON document, profile files and the control panel. Saving
 * gathers slider, panel and host values into one document, writes it, and only then replaces the
 * stored copy. Loading reads and merges a file on a worker using a snapshot, then returns to the
 * main thread to store the result; a document handed in directly is merged on the spot. Both paths
 * end in apply_merged, which sets the panel first, then the sliders, then the host, and syncs the
 * camera hardware last.
 */
#include "panel/settings_controller.h"

#include "common/console.h"
#include "common/pynum.h"
#include "panel/control_panel.h"
#include "panel/slider_registry.h"
#include "panel/widgets.h"
#include "settings/controls.h"
#include "settings/settings_file.h"
#include "settings/settings_merge.h"
#include "settings/settings_writer.h"

#include <QFileDialog>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace lumivane::panel {

using common::console_line;
using settings::Control;
using settings::Json;
using settings::key_of;

namespace {

// For operations that cannot work without a panel. An unset getter and a getter that returns null
// both throw; quicksave_package and apply_merged instead skip their panel work in those cases.
ControlPanel& require_panel(const SettingsContext& ctx) {
    ControlPanel* p = ctx.panel ? ctx.panel() : nullptr;
    if (!p)
        throw std::runtime_error("the control panel is not built");
    return *p;
}

} // namespace

FileDialog qt_file_dialog(QWidget* parent) {
    // The returned function may outlive the parent widget. The guarded pointer then reads as null
    // and the dialog opens without an owner.
    QPointer<QWidget> owner(parent);
    return [owner](const FileDialogRequest& req) -> std::string {
        QStringList filters;
        // Qt expects label and pattern in one string, such as "JSON files (*.json)".
        for (const auto& [label, pattern] : req.filters)
            filters << QString::fromStdString(label + " (" + pattern + ")");
        QFileDialog dialog(owner, QString::fromStdString(req.title),
                           QString::fromStdString(req.initial_dir));
        dialog.setNameFilters(filters);
        if (req.kind == FileDialogRequest::Kind::Save) {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // AnyFile lets the user type the name of a file that does not exist yet; the open
            // branch insists on an existing one.
            dialog.setFileMode(QFileDialog::AnyFile);
        } else {
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::ExistingFile);
        }
        if (!req.default_suffix.empty())
            dialog.setDefaultSuffix(QString::fromStdString(req.default_suffix));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().front().toStdString();
    };
}

SettingsController::SettingsController(SettingsContext ctx) : ctx_(std::move(ctx)) {
    // A caller can supply its own dialog or report function; the defaults fill in only what was
    // left empty, so later code calls both without checking.
    if (!ctx_.file_dialog)
        ctx_.file_dialog = qt_file_dialog(ctx_.window);
    if (!ctx_.report)
        ctx_.report = settings::console_report();
}

bool SettingsController::save_settings(bool skip_qand) {
    // Runs before the panel check, so the camera record is saved even when the missing panel makes
    // the rest throw.
    ctx_.host->save_current_hardware_profile();

    ControlPanel& p = require_panel(ctx_);
    settings::SaveInput in;
    // Values go in as name and value pairs in registry order. A key shown by several sliders
    // appears once for each of them, and a slider whose widget is gone contributes 0.0.
    for (size_t i = 0; i < ctx_.all_sliders->size(); ++i)
        in.sliders.emplace_back((*ctx_.all_sliders)[i].name, ctx_.all_sliders->value(i));
    ctx_.host->collect_settings(in);
    // Without the switch the key is not produced here, rather than being written as off.
    if (p.perf_switch)
        in.produced[key_of(Control::PerformanceMode)] = p.perf_switch->get();
    in.produced[key_of(Control::AiW)] = p.ai_w;
    in.produced[key_of(Control::AiH)] = p.ai_h;
    in.produced[key_of(Control::BroadcastMode)] = p.broadcast_mode;
    // Built from the stored document as well as the gathered values, into a separate object, so
    // the stored one is still intact if the write throws.
    Json doc = settings::build_saved_dict(*ctx_.saved_settings, in);

    bool written = false;
    try {
        settings::write_settings_file(*ctx_.settings_file, doc);
        *ctx_.saved_settings = std::move(doc);
        written = true;
    } catch (const std::exception& e) {
        console_line(std::string("CRITICAL SAVE CRASH: ") + e.what());
    }
    // Not tied to the result of the write: the package is re-saved after a failed settings write
    // too.
    if (!skip_qand)
        quicksave_package();
    return written;
}

void SettingsController::quicksave_package() {
    ControlPanel* p = ctx_.panel ? ctx_.panel() : nullptr;
    // A missing panel or check box counts as not ticked, so this is a quiet no-op and not an
    // error.
    if (!p || !p->cb_save_qand || p->cb_save_qand->get() != 1)
        return;
    std::string path = ctx_.host->active_qand_path();
    if (path.empty())
        return;
    // A package failure ends here, so it cannot change what save_settings returns.
    try {
        ctx_.host->resave_pipeline(path);
    } catch (const std::exception& e) {
        console_line(std::string("Pipeline QuickSave bypassed: ") + e.what());
    }
}

void SettingsController::save_as_settings() {
    FileDialogRequest req;
    req.kind = FileDialogRequest::Kind::Save;
    req.title = "Save Profile As";
    req.initial_dir = ctx_.appdata_path ? ctx_.appdata_path->string() : std::string();
    req.default_suffix = "qnsets";
    req.filters = {
        {"Orvanta Settings", "*.qnsets"}, {"JSON files", "*.json"}, {"All Files", "*.*"}};
    std::string path = ctx_.file_dialog(req);
    if (path.empty())
        return;
    // Covers a dialog function that does not add the default suffix itself: "stage" becomes
    // "stage.qnsets", while "stage.json" keeps its extension. The target is then set before
    // saving, because save_settings writes to whatever settings_file names.
    if (std::filesystem::path(path).extension().empty())
        path += ".qnsets";
    *ctx_.settings_file = path;
    if (save_settings(false))
        console_line("SUCCESS: Saved new Lumivane profile to " + path);
}

namespace {

// A report held back until the main thread can pass it on.
struct HeldReport {
    std::string key, why, fallback;
};

// The document as merged: a per-camera map of the wrong kind would replace
// every camera's entry, so it is dropped, with one report, and the stored map
// stays. Nothing dropped: nothing returned.
std::optional<Json> without_bad_camera_maps(const Json& document,
                                            const settings::BadValueReport& report) {
    std::optional<Json> cleaned;
    if (!document.is_object())
        return cleaned;
    // A missing key or a null is left alone, and an object is the right kind. Anything else, such
    // as a plain number, is reported and removed.
    for (const auto& key : settings::per_camera_keys()) {
        auto it = document.find(key);
        if (it == document.end() || it->is_null() || it->is_object())
            continue;
        // The document is copied at the first bad map only, so a good document costs no copy.
        if (!cleaned)
            cleaned = document;
        // Called for its report alone; the value is discarded. It has to come before the erase,
        // while the bad value is still there to be read.
        if (const settings::ControlDecl* d = settings::find_decl(key))
            settings::read_control(*cleaned, *d, report);
        cleaned->erase(key);
    }
    return cleaned;
}

// A profile read and merged on the worker.
struct ReadProfile {
    std::string error; // empty: read
    Json applied;      // the document as merged
    Json merged;       // the base with it merged in
    std::string cam;
    std::vector<HeldReport> reports;
};

} // namespace

void SettingsController::load_settings_file() {
    FileDialogRequest req;
    req.kind = FileDialogRequest::Kind::Open;
    req.title = "Load Settings Profile";
    req.initial_dir = ctx_.appdata_path ? ctx_.appdata_path->string() : std::string();
    req.filters = {{"Orvanta Settings", "*.qnsets"}, {"JSON files", "*.json"}};
    std::string path = ctx_.file_dialog(req);
    if (path.empty())
        return;
    // The merge runs on a copy; the answer checks that nothing changed it meanwhile.
    auto base = std::make_shared<const Json>(*ctx_.saved_settings);
    // The worker function captures just the path and the shared snapshot, both by value, and
    // touches no member or widget. Everything that needs ctx_ waits for the second function.
    profile_load_.run<ReadProfile>(
        [path, base] {
            ReadProfile r;
            try {
                Json loaded = settings::read_settings_document(path, "Settings: ");
                if (!loaded.is_object())
                    throw std::runtime_error(std::string("the file holds a JSON ") +
                                             loaded.type_name() + ", not a settings object");
                // The reports arrive as string views, so their text is copied to stay valid until
                // the main thread passes it on.
                auto hold = [&r](std::string_view k, std::string_view why, std::string_view dft) {
                    r.reports.push_back({std::string(k), std::string(why), std::string(dft)});
                };
                // Only the mismatch prompt reads it; the apply reports a bad one.
                r.cam = settings::text_of(settings::read_control(loaded, Control::CamName, {}));
                // Cleaning comes before the merge, since a bad map merged into the copy would
                // already have replaced the stored cameras. After this step loaded may be moved
                // from and must not be read.
                std::optional<Json> cleaned = without_bad_camera_maps(loaded, hold);
                r.applied = cleaned ? std::move(*cleaned) : std::move(loaded);
                r.merged = *base;
                settings::merge_settings(r.merged, r.applied);
            } catch (const std::exception& e) {
                // The failure travels back as text, and a non-empty error tells the main thread to
                // ignore the other results.
                r.error = e.what();
            }
            return r;
        },
        [this, path, base](ReadProfile r) {
            // Passed on before the error check, so reports gathered ahead of a failure are still
            // shown.
            for (const HeldReport& h : r.reports)
                ctx_.report(h.key, h.why, h.fallback);
            if (!r.error.empty()) {
                console_line("Failed to load settings file: " + r.error);
                return;
            }
            try {
                // A profile that names no camera raises no notice. The notice does not block, so
                // the settings are applied while it is open.
                if (!r.cam.empty() && r.cam != ctx_.host->current_cam_name())
                    prompt_qnsets_mismatch();
                // Settings written while the file was read: merged again, over them.
                if (*ctx_.saved_settings == *base)
                    *ctx_.saved_settings = std::move(r.merged);
                else
                    settings::merge_settings(*ctx_.saved_settings, r.applied);
                // Gets the profile's own content, not the full merge, because the plan is made
                // from both: the merged values and what this document brought.
                apply_merged(r.applied);
                // Only a profile that applied becomes the target of later saves.
                *ctx_.settings_file = path;
                console_line("SUCCESS: Loaded settings from " + path);
            } catch (const std::exception& e) {
                console_line(std::string("Failed to load settings file: ") + e.what());
            }
        });
}

void SettingsController::apply_settings_dict(const Json& document) {
    const std::optional<Json> cleaned = without_bad_camera_maps(document, ctx_.report);
    // Refers to the cleaned copy if one was made, else to the caller's document, which avoids
    // copying a good one.
    const Json& new_settings = cleaned ? *cleaned : document;
    settings::merge_settings(*ctx_.saved_settings, new_settings); // throws before changing anything
    apply_merged(new_settings);
}

void SettingsController::apply_merged(const Json& new_settings) {
    Json& merged = *ctx_.saved_settings;
    // One line per key, also for a key shown by several sliders.
    std::set<std::string, std::less<>> reported;
    // Shared by the plan and the slider loop below. The set accepts a key once, so a second bad
    // reading of the same key stays silent.
    const settings::BadValueReport report = [&](std::string_view key, std::string_view why,
                                                std::string_view dft) {
        if (reported.emplace(key).second)
            ctx_.report(key, why, dft);
    };
    settings::ApplyPlan plan =
        settings::make_apply_plan(merged, new_settings, ctx_.default_filters, report);

    ControlPanel* p = ctx_.panel ? ctx_.panel() : nullptr;
    PanelHost* panel_host = p ? p->context().host : nullptr;

    const bool mirrored = plan.flag(Control::Mirror);
    if (ctx_.controls)
        ctx_.controls->set(Control::Mirror, mirrored ? 1 : 0);
    // The box shows the loaded state (without running its command).
    if (p && p->camera_widgets.cb_mirror) {
        if (mirrored)
            p->camera_widgets.cb_mirror->select();
        else
            p->camera_widgets.cb_mirror->deselect();
    }
    // Three states: an empty optional leaves the switch and the matting size as they are, while
    // true and false each select their own size. The panel's ai_w and ai_h are updated too, as
    // save_settings writes those.
    if (p && plan.performance_on) {
        auto [w, h] = settings::matting_size_for(*plan.performance_on);
        if (p->perf_switch)
            *plan.performance_on ? p->perf_switch->select() : p->perf_switch->deselect();
        p->ai_w = w;
        p->ai_h = h;
        if (panel_host)
            panel_host->set_matting_size(w, h);
    }
    // The mode is kept in the panel for the next save and also sent to the control sink. The
    // switches are set only where they exist.
    if (p && plan.output) {
        const settings::OutputSwitches& o = *plan.output;
        p->broadcast_mode = o.broadcast_mode;
        if (ControlSink* sink = p->context().controls)
            sink->set_text(Control::BroadcastMode, o.broadcast_mode);
        if (p->broadcast_switch) {
            p->broadcast_switch->setChecked(o.spout_on);
            p->broadcast_switch->setEnabled(o.spout_enabled);
        }
        if (p->live_window_switch) {
            p->live_window_switch->setChecked(o.live_on);
            p->live_window_switch->setEnabled(o.live_enabled);
        }
    }

    // Every registered slider whose key the merged document holds.
    SliderRegistry& sliders = *ctx_.all_sliders;
    for (size_t i = 0; i < sliders.size(); ++i) {
        const SliderEntry& e = sliders[i];
        std::optional<double> v;
        // A declared slider whose key is missing or null keeps its position. Otherwise the value
        // is rounded to two decimals, so 0.126 becomes 0.13. Sliders without a declaration leave
        // that decision to slider_value.
        if (e.decl && merged.contains(e.name) && !merged[e.name].is_null())
            v = common::py::round(
                settings::number_of(settings::read_control(merged, *e.decl, report)), 2);
        else if (!e.decl)
            v = settings::slider_value(merged, e.name, report);
        if (!v)
            continue;
        double value = *v;
        // Clamped before both uses, so the knob and the update function get the same number: with
        // a range of 0 to 1, a stored 1.7 reaches both as 1.0. The lower bound must not exceed the
        // upper. If the widget is gone, the update function still runs, with the unclamped value.
        if (e.slider)
            value = std::clamp(value, e.slider->lower(), e.slider->upper());
        sliders.set_value(i, value);
        if (e.update_func)
            e.update_func(value);
    }

    // The host comes after the panel and sliders, and the hardware sync after the host has taken
    // the plan.
    ctx_.host->apply_settings_plan(plan);
    ctx_.host->sync_camera_hardware();
}

QWidget* SettingsController::prompt_qnsets_mismatch() {
    auto* win = new QWidget(ctx_.window, Qt::Window | Qt::WindowStaysOnTopHint);
    // The window deletes itself on closing, so a caller must not keep the returned pointer past
    // that point.
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle(QStringLiteral("Camera Mismatch"));
    win->resize(500, 200);
    auto* box = new QVBoxLayout(win);
    box->setContentsMargins(20, 20, 20, 10);
    auto* label = new QLabel(
        QStringLiteral("Camera in this .qnsets file does not match the current selected camera. "
                       "You will have to readjust your max/min boundaries and "
                       "Color/Subject/Background slider values. The Live View may look very odd "
                       "until you do."),
        win);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The 500 wide window less its 20 margins on both sides leaves 460 for the text to wrap in.
    label->setFixedWidth(460);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFont(ui_font(QStringLiteral("Segoe UI"), 16));
    box->addWidget(label, 0, Qt::AlignHCenter);
    box->addSpacing(10);
    auto* ok = new Button(QStringLiteral("OK"), win);
    ok->setFixedSize(140, 28); // the theme's default button
    QObject::connect(ok, &QPushButton::clicked, win, &QWidget::close);
    box->addWidget(ok, 0, Qt::AlignHCenter);
    win->show();
    return win;
}

} // namespace lumivane::panel
