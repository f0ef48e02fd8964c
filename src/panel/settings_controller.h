#pragma once

#include "common/off_main.h"
#include "panel/control_sink.h"
#include "settings/apply_plan.h"
#include "settings/settings_save.h"
#include "settings/settings_values.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QWidget;

// The settings operations as the panel runs them: the controls' values are
// read from and set on the panel's widgets here, over the settings layer's
// declarations, merge and files.
namespace lumivane::panel {

class ControlPanel;
class SliderRegistry;

// What the settings operations need of the main window beyond the settings
// dictionary, the slider registry and the control panel's header and footer.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    // The camera's record in "cam_config.json"; reports its own failures.
    virtual void save_current_hardware_profile() = 0;
    // Fills `in.produced` with every key the program can produce right now
    // (see SaveInput) and `in.camera` with the current camera's profile. The
    // running Effect::EdgeSubject follows its check box from here on.
    virtual void collect_settings(settings::SaveInput& in) = 0;
    // Sets the program's state and widgets from an applied document, except
    // the mirror, the sliders and the header and footer switches.
    virtual void apply_settings_plan(const settings::ApplyPlan& plan) = 0;
    virtual void sync_camera_hardware() = 0;
    virtual std::string current_cam_name() const = 0;
    // The loaded pipeline package's path; empty when none is loaded.
    virtual std::string active_qand_path() const = 0;
    // Writes the loaded package to `path` without running the settings save.
    // Throws on failure.
    virtual void resave_pipeline(const std::string& path) = 0;
};

// A file dialog request; the answer is the chosen path or "" when cancelled.
struct FileDialogRequest {
    enum class Kind { Open, Save } kind = Kind::Open;
    std::string title;
    std::string initial_dir;
    std::string default_suffix; // without the dot; "" for none
    // (label, pattern) pairs in their order.
    std::vector<std::pair<std::string, std::string>> filters;
};
using FileDialog = std::function<std::string(const FileDialogRequest&)>;
// The toolkit's modal file dialogs, owned by `parent`.
FileDialog qt_file_dialog(QWidget* parent);

struct SettingsContext {
    nlohmann::ordered_json* saved_settings = nullptr;
    std::filesystem::path* settings_file = nullptr;
    SliderRegistry* all_sliders = nullptr;
    // The control panel once it is built, else null.
    std::function<ControlPanel*()> panel;
    const std::filesystem::path* appdata_path = nullptr; // where the file dialogs open
    QWidget* window = nullptr;                           // owner of the notice and the dialogs
    SettingsHost* host = nullptr;
    // Where an applied document's mirror goes, first of what it sets.
    ControlSink* controls = nullptr;
    std::vector<std::string> default_filters; // every effect name
    FileDialog file_dialog;                   // default: qt_file_dialog(window)
    settings::BadValueReport report;          // default: settings::console_report()
};

// The settings operations of the main window: quicksave, save as, profile
// load and the lenient apply of a settings document. Main thread only.
class SettingsController {
public:
    explicit SettingsController(SettingsContext ctx);

    // Gathers the panel state and writes it to the current settings file.
    // On success the written document becomes `saved_settings` (returns
    // true); a failed write prints "CRITICAL SAVE CRASH: " and the reason and
    // leaves both the file and `saved_settings` as they were. Then, unless
    // `skip_qand`, re-saves the loaded package when "+Qand" is ticked (see
    // quicksave_package). Throws, before writing, when the panel is not built.
    bool save_settings(bool skip_qand = false);

    // Asks for a profile file (".qnsets"), makes it the target of this and
    // every later save of the run, saves, and on success prints
    // "SUCCESS: Saved new Lumivane profile to <path>". Cancel: nothing.
    void save_as_settings();

    // Asks for a profile and returns; the file is read and merged on a
    // worker. When that is done (on the main thread): shows the
    // camera-mismatch notice when it names another camera, applies it and
    // makes it the save target, then prints "SUCCESS: Loaded settings from
    // <path>". A file that cannot be read or applied prints "Failed to load
    // settings file: " and the reason and leaves the save target (and, when
    // unread, everything else) as it was. Cancel: nothing.
    void load_settings_file();
    // A profile chosen by load_settings_file is still being read.
    bool loading() const { return profile_load_.busy(); }

    // Merges a settings document into `saved_settings` (trust decisions are
    // never taken over, camera maps are merged per camera) and sets the panel
    // and the program from the result, ending with the camera hardware sync.
    // Also the entry point of a package's "gui_settings". Throws
    // std::invalid_argument, changing nothing, when it is not a JSON object.
    void apply_settings_dict(const nlohmann::ordered_json& new_settings);

    // The package hook of the quicksave: when "+Qand" is ticked and a package
    // is loaded, re-saves it to its own path; a failure prints
    // "Pipeline QuickSave bypassed: " and the reason.
    void quicksave_package();

    // Opens the "Camera Mismatch" notice and returns at once.
    QWidget* prompt_qnsets_mismatch();

private:
    // Sets the panel and the program from `*saved_settings`, which
    // `new_settings` was merged into.
    void apply_merged(const nlohmann::ordered_json& new_settings);

    SettingsContext ctx_;
    common::OffMain profile_load_{"settings profile load"}; // goes first: its answers use ctx_
};

} // namespace lumivane::panel
