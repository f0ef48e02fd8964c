/*
 * Runs the user's actions on a node graph: loading a script into a node, and saving or loading the
 * whole graph as a package. Loads ask for trust first, then for a file, and only then start work.
 * Slow work goes to runners that are handed copies or shared state, and their answers come back to
 * change the graph and the active path. Two shared objects tie the workers to the engine:
 * newest_load_, whose count outdates older package loads, and SaveOutcome, which lets a save be
 * reported once.
 */
#include "node_editor/pipeline_engine.h"

#include "common/console.h"
#include "common/guarded.h"
#include "settings/controls.h"
#include "settings/settings_merge.h"

namespace lumivane::node_editor {

namespace fs = std::filesystem;

namespace {
const std::vector<std::pair<std::string, std::string>> kPackageFilter = {
    {"Orvanta Pipeline", "*.qand"}};
} // namespace

TrustKind trust_kind_of(std::string_view file_type) {
    return file_type == "script" ? TrustKind::Script : TrustKind::Package;
}

// Each kind has a stored flag of its own, so accepting scripts does not accept packages, nor the
// other way round.
const char* trust_key(TrustKind kind) {
    return settings::key_of(kind == TrustKind::Script ? settings::Control::ScriptTrustAccepted
                                                      : settings::Control::QandTrustAccepted);
}

const char* trust_message(TrustKind kind) {
    return kind == TrustKind::Script
               ? "Custom Python scripts (.py) have full access\nto your operating system.\n\n"
                 "Only load scripts from developers you trust."
               : "Pipeline Packages (.qand) can contain embedded Python scripts\nwhich have full "
                 "access to your operating system.\n\nOnly load packages from developers you "
                 "trust.";
}

PipelineEngine::PipelineEngine(PipelineGraph::Hooks graph_hooks, EngineHooks hooks)
    : graph_(std::move(graph_hooks)), hooks_(std::move(hooks)) {}

// The workers hold the counter by shared_ptr, so they can still read it after the engine is gone.
// Raising it makes the number of any running load differ from the newest.
PipelineEngine::~PipelineEngine() {
    ++*newest_load_; // a load still extracting stops: nobody takes it now
}

void PipelineEngine::say(const std::string& line) const {
    if (hooks_.console)
        hooks_.console(line);
    else
        common::console_line(line);
}

void PipelineEngine::remember(const std::string& path) {
    active_qand_path_ = path;
    // Only the label says "None"; the stored path stays empty, which is what quicksave_pipeline
    // tests.
    if (hooks_.show_active_path)
        hooks_.show_active_path(path.empty() ? "None" : path);
}

// A stored acceptance answers without a prompt. Otherwise the prompt decides, and a missing prompt
// hook counts as a refusal. The key must be a declared setting, since the result of find_decl is
// dereferenced unchecked.
bool PipelineEngine::verify_script_trust(std::string_view file_type) {
    const TrustKind kind = trust_kind_of(file_type);
    const char* key = trust_key(kind);
    Json* s = hooks_.saved_settings;
    if (s && settings::flag_of(
                 settings::read_control(*s, *settings::find_decl(key), settings::console_report())))
        return true;
    if (!hooks_.trust_prompt || !hooks_.trust_prompt(kind))
        return false;
    // Without a settings dictionary the acceptance holds for this call only, and the next load
    // asks again. A value that is not an object is replaced by an empty one, because a key cannot
    // be set on it.
    if (s) {
        if (!s->is_object())
            *s = Json::object();
        (*s)[key] = true;
    }
    if (hooks_.save_settings)
        hooks_.save_settings(true);
    return true;
}

// An empty return means either success or nothing loaded; `chosen` tells them apart. It is cleared
// first, so that a refused trust or a cancelled dialog leaves it false.
std::string PipelineEngine::open_python_settings(const std::string& tag, bool* chosen) {
    if (chosen)
        *chosen = false;
    const auto path = script_to_load();
    if (!path)
        return {};
    if (chosen)
        *chosen = true;
    return graph_.load_script(tag, *path);
}

std::optional<std::string> PipelineEngine::script_to_load() {
    if (!verify_script_trust("script"))
        return std::nullopt;
    FileRequest req;
    req.title = "Select Python Filter Script";
    req.initial_dir = hooks_.custom_filters_path.string();
    req.filters = {{"Python Files", "*.py"}};
    // A missing dialog hook gives an empty path and so counts as a cancelled dialog.
    const std::string path = hooks_.file_dialog ? hooks_.file_dialog(req) : std::string();
    if (path.empty())
        return std::nullopt;
    return path;
}

void PipelineEngine::open_python_settings_async(const std::string& tag,
                                                std::function<void(const std::string&)> done) {
    const auto path = script_to_load();
    if (!path)
        return;
    // The ticket is taken before the worker starts. A second load on the same node then gets a
    // higher one, and the first import is dropped when it arrives.
    const auto ticket = graph_.begin_script_load(tag, *path);
    // The worker gets copies of the path and the crash callback and does not touch the engine or
    // the graph.
    import_runner_.run<PipelineGraph::ImportedScript>(
        [path = *path, report = graph_.hooks().report_crash] {
            return PipelineGraph::import_script(path, report);
        },
        [this, tag, ticket, done = std::move(done)](PipelineGraph::ImportedScript imported) {
            const auto error = graph_.finish_script_load(tag, ticket, std::move(imported));
            // No value means that the import was outdated, so `done` stays silent; an empty string
            // is a success and is passed on.
            if (error && done)
                done(*error);
        });
}

// Settles the target, saves the settings, collects the contents and then writes them, in the call
// or on a worker. On the worker path true means only that the write was started; its result comes
// through say_outcome.
bool PipelineEngine::save_pipeline(const std::string& target_path, bool skip_settings,
                                   std::function<void()> saved) {
    std::string target = target_path;
    if (!target.empty()) {
        const fs::path folder = fs::path(target).parent_path();
        // The error code keeps is_directory from throwing, so a folder that cannot be examined
        // counts as missing. A bare name such as "a.qand" has an empty parent path and leads to
        // the dialog too.
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) {
            say("Warning: Directory " + folder.string() + " not found. Redirecting to Save As.");
            target.clear();
        }
    }
    if (target.empty()) {
        FileRequest req;
        req.kind = FileRequest::Kind::Save;
        req.title = "Save Pipeline Package";
        req.default_suffix = "qand";
        req.filters = kPackageFilter;
        target = hooks_.file_dialog ? hooks_.file_dialog(req) : std::string();
        if (target.empty())
            return false;
    }
    remember(target);
    if (!skip_settings && hooks_.save_settings)
        hooks_.save_settings(true);
    // What stays on this machine (the trust decisions) never goes into a package.
    const Json gui = hooks_.saved_settings ? settings::settings_for_export(*hooks_.saved_settings)
                                           : Json::object();
    // Collected on the calling thread after the settings were saved, so the package carries their
    // current values. The worker is handed this result and not the graph.
    PackageContents contents = package_contents(graph_, gui);
    if (!hooks_.write_off_main) {
        // A failure here throws straight to the caller, before the success line and the callback.
        write_package(target, contents);
        say("SUCCESS: Pipeline packaged to " + target);
        if (saved)
            saved();
        return true;
    }
    // Shared by the worker, its answer and finish_saves, so it lives until the last of them is
    // done with it.
    auto outcome = std::make_shared<SaveOutcome>();
    outcome->target = target;
    outcome->saved = std::move(saved);
    newest_save_ = outcome;
    save_runner_.run(
        [outcome, contents = std::move(contents)] {
            std::exception_ptr error;
            // The exception is carried over to the main thread as data. `done` is therefore set
            // after a failed write as well, and say_outcome can rethrow the error there.
            try {
                write_package(outcome->target, contents);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(outcome->mutex);
            outcome->error = error;
            outcome->done = true;
        },
        [this, outcome] { common::guarded("save_pipeline", [&] { say_outcome(*outcome); }); });
    return true;
}

// Whoever comes first marks the outcome as said under the lock; a later call returns at once. The
// lock is released before the error is rethrown or the callback runs, so neither happens while the
// mutex is held.
void PipelineEngine::say_outcome(SaveOutcome& outcome) {
    std::exception_ptr error;
    {
        std::lock_guard lock(outcome.mutex);
        if (outcome.said || !outcome.done)
            return;
        outcome.said = true;
        error = outcome.error;
    }
    if (error)
        std::rethrow_exception(error);
    say("SUCCESS: Pipeline packaged to " + outcome.target);
    if (outcome.saved)
        outcome.saved();
}

bool PipelineEngine::finish_saves(double seconds) {
    if (!save_runner_.wait_idle(seconds))
        return false;
    // The wait may end before the answer has run on the main thread. The result is then said here,
    // and the answer finds it already said.
    if (newest_save_)
        say_outcome(*newest_save_);
    return true;
}

void PipelineEngine::quicksave_pipeline() {
    if (!active_qand_path_.empty()) {
        // A copy, because the message may come after the active package has changed and must name
        // the file of this save.
        const std::string path = active_qand_path_;
        save_pipeline(path, false,
                      [this, path] { say("QuickSaved pipeline directly to " + path); });
        return;
    }
    save_pipeline();
}

std::optional<std::string>
PipelineEngine::package_to_load(const std::optional<std::string>& silent_path) {
    std::error_code ec;
    // A silent path counts only while the file exists; one that has gone leads to the file dialog.
    const bool silent = silent_path && !silent_path->empty() && fs::exists(*silent_path, ec);
    // Scripts run with this load: the package kind is asked for even when
    // the path came from the settings, unless it was accepted here before.
    if (!verify_script_trust("qand"))
        return std::nullopt;
    if (silent)
        return *silent_path;
    FileRequest req;
    req.title = "Load Pipeline Package";
    req.filters = kPackageFilter;
    std::string file = hooks_.file_dialog ? hooks_.file_dialog(req) : std::string();
    if (file.empty())
        return std::nullopt;
    return file;
}

PipelineEngine::ExtractedFolder&
PipelineEngine::ExtractedFolder::operator=(ExtractedFolder&& o) noexcept {
    if (this != &o) {
        // The folder held so far is discarded before the new one is taken over, so it is not left
        // on disk.
        if (!folder_.empty())
            discard_package_folder(root_, folder_);
        root_ = std::move(o.root_);
        // A moved-from path need not be empty, so the exchange empties it explicitly. Otherwise
        // both objects could discard the same folder.
        folder_ = std::exchange(o.folder_, {});
    }
    return *this;
}

PipelineEngine::ExtractedFolder::~ExtractedFolder() {
    // Empty means that the folder was kept, moved on or never set, and nothing is removed.
    if (!folder_.empty())
        discard_package_folder(root_, folder_);
}

// Turns a package file into a folder, its graph and its prepared filters, or into an error text.
// Exceptions end here, so the answer tells success from failure by `error` alone.
PipelineEngine::Extracted
PipelineEngine::extract(const std::string& file, const fs::path& root, const ExtractLimits& limits,
                        const std::function<void(const std::string&)>& report_crash,
                        const std::function<bool()>& cancelled) {
    Extracted out;
    fs::path folder;
    try {
        folder = extract_package(file, root, limits, cancelled);
        out.package = read_package_graph(folder);
        out.filters = prepare_filters(out.package, folder, report_crash, cancelled);
        // Asked once more after the filters are ready, since a newer load may have begun
        // meanwhile. Throwing sends it through the same cleanup as a failed read.
        if (cancelled && cancelled())
            throw PackageError("the load was replaced by a newer one");
    } catch (const std::exception& e) {
        out.filters.clear(); // their modules go before their files
        if (!folder.empty())
            remove_package_folder(root, folder); // not a graph this can load
        out.error = e.what();
        return out;
    }
    out.folder = ExtractedFolder(root, folder);
    return out;
}

void PipelineEngine::load_pipeline_async(const std::optional<std::string>& silent_path,
                                         std::function<void(bool)> done) {
    const auto file = package_to_load(silent_path);
    if (!file) {
        // A refusal or a cancelled dialog is answered at once, within this call.
        if (done)
            done(false);
        return;
    }
    const bool interactive = !(silent_path && !silent_path->empty());
    // An older load still extracting stops and removes what it wrote.
    const auto id = ++*newest_load_;
    load_runner_.run<Extracted>(
        [file = *file, root = packages_root(), limits = hooks_.limits,
         report = graph_.hooks().report_crash, newest = newest_load_, id] {
            // With load 1 running, a second load raises the counter to 2; load 1 then sees 2 != 1
            // and stops.
            return extract(file, root, limits, report, [newest, id] { return *newest != id; });
        },
        [this, file = *file, interactive, done = std::move(done)](Extracted extracted) {
            const bool loaded = finish_load(file, std::move(extracted), interactive);
            if (done)
                done(loaded);
        });
}

bool PipelineEngine::finish_load(const std::string& file, Extracted extracted, bool interactive) {
    // A failed load returns before anything is changed: graph, active path and loaded folder stay
    // as they were.
    if (!extracted.error.empty()) {
        say("Failed to extract .qand file: " + extracted.error);
        return false;
    }
    const PackageGraph& package = extracted.package;
    // Remembered only once it was read as a package: a later save never
    // writes over a file that failed to load.
    remember(file);
    if (!package.settings_refused.empty() && hooks_.settings_refused)
        hooks_.settings_refused(package.settings_refused);
    const bool has_settings = package.gui_settings.is_object() && !package.gui_settings.empty();
    say(std::string("DEBUG: Found GUI settings in .qand file? ") +
        (has_settings ? "YES" : "NO - Skipping popup"));
    // The default holds for silent loads, for packages without settings and when there is no popup
    // hook, so settings are applied only after an explicit "both".
    std::string load_choice = "filter";
    if (has_settings && interactive && hooks_.load_choice)
        load_choice = hooks_.load_choice(package.app_version);
    if (load_choice == "both" && hooks_.apply_settings_dict)
        hooks_.apply_settings_dict(package.gui_settings);
    rebuild_graph(graph_, package, std::move(extracted.filters), hooks_.console);
    // Kept only after the rebuild: if that throws, `extracted` still owns the folder and discards
    // it.
    const fs::path folder = extracted.folder.keep();
    // The package this one replaces is no longer read from: its folder goes.
    if (!loaded_folder_.empty() && loaded_folder_ != folder)
        discard_package_folder(packages_root(), loaded_folder_);
    loaded_folder_ = folder;
    say("SUCCESS: Pipeline loaded from " + file);
    return true;
}

// The stored path is blanked before the settings are saved, so that the saved file no longer names
// a package to restore.
void PipelineEngine::clear_all_nodes() {
    graph_.clear_all_nodes();
    remember("");
    if (hooks_.saved_settings) {
        if (!hooks_.saved_settings->is_object())
            *hooks_.saved_settings = Json::object();
        (*hooks_.saved_settings)[settings::key_of(settings::Control::LoadedQandPath)] = "";
        if (hooks_.save_settings)
            hooks_.save_settings(true);
    }
}

} // namespace lumivane::node_editor
