#pragma once

#include "common/off_main.h"
#include "node_editor/pipeline_graph.h"
#include "node_editor/pipeline_package.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The node editor's engine: the graph, the trust decisions, and the package
// save and load, with every dialog behind a hook so tests and a start-up load
// drive it without a window. Main thread only (a package's extraction runs
// on a worker of its own).
namespace lumivane::node_editor {

enum class TrustKind { Script, Package };
// "script" is the script kind; anything else the package kind.
TrustKind trust_kind_of(std::string_view file_type);
const char* trust_key(TrustKind kind);
const char* trust_message(TrustKind kind);

struct FileRequest {
    enum class Kind { Open, Save } kind = Kind::Open;
    std::string title;
    std::string initial_dir;
    std::string default_suffix;                               // without the dot
    std::vector<std::pair<std::string, std::string>> filters; // (label, pattern)
};

struct EngineHooks {
    // The settings dictionary and its quicksave (`skip_qand`).
    Json* saved_settings = nullptr;
    std::function<bool(bool skip_qand)> save_settings;
    // Brings a package's settings into the program.
    std::function<void(const Json&)> apply_settings_dict;
    // A file dialog: the chosen path, "" when cancelled.
    std::function<std::string(const FileRequest&)> file_dialog;
    // The "Security Warning": true for "I Understand".
    std::function<bool(TrustKind)> trust_prompt;
    // The load-choice popup: "filter" or "both". Absent: "filter".
    std::function<std::string(const std::string& app_version)> load_choice;
    // A loaded package whose settings were refused: the reason, for the window.
    std::function<void(const std::string&)> settings_refused;
    // The editor's label of the active package ("None" for none).
    std::function<void(const std::string&)> show_active_path;
    std::filesystem::path appdata_path;
    std::filesystem::path custom_filters_path;
    std::function<void(const std::string&)> console;
    ExtractLimits limits;
    // The archive of a save is written on a worker and its result said on
    // the main thread (which then needs an event loop); off: in the call.
    bool write_off_main = false;
};

class PipelineEngine {
public:
    PipelineEngine(PipelineGraph::Hooks graph_hooks, EngineHooks hooks);
    ~PipelineEngine();
    PipelineEngine(const PipelineEngine&) = delete;
    PipelineEngine& operator=(const PipelineEngine&) = delete;

    PipelineGraph& graph() { return graph_; }
    const PipelineGraph& graph() const { return graph_; }
    const std::string& active_qand_path() const { return active_qand_path_; }

    // True when the kind was accepted before or is accepted now; an
    // acceptance is stored in the settings and saved at once (`skip_qand`).
    bool verify_script_trust(std::string_view file_type = "script");

    // The double click on a script node: trust, the file dialog, the load.
    // Returns the error text of a failed load ("" otherwise); `chosen` tells
    // whether a file was loaded or tried.
    std::string open_python_settings(const std::string& tag, bool* chosen = nullptr);
    // The same with the script imported on a worker (its code and its
    // constructor may take seconds): trust and the dialog first, then
    // done(error) on the main thread once the node holds the new filter or
    // none ("" on success). Not called when nothing was chosen, or when the
    // node went or was given another script before the import ended.
    void open_python_settings_async(const std::string& tag,
                                    std::function<void(const std::string& error)> done);
    // A script import is running.
    bool importing() const { return import_runner_.busy(); }

    // Writes the graph as a package to `target_path`, or to a file asked for
    // when that is empty or its folder does not exist. The settings are saved
    // first unless `skip_settings`. False when the dialog was cancelled.
    // A failed write leaves the target as it was and throws; written off the
    // main thread, its error is reported when the answer arrives. `saved`
    // follows a write that succeeded.
    bool save_pipeline(const std::string& target_path = "", bool skip_settings = false,
                       std::function<void()> saved = {});
    // An archive is being written or its answer has not yet run.
    bool saving() const { return save_runner_.busy(); }
    // For the exit: waits at most `seconds` for the writes under way. When
    // they ended, says the newest one's result at once (rethrowing its error)
    // and true; false when one is still writing (the target is replaced only
    // if it completes).
    bool finish_saves(double seconds);
    // Rewrites the active package, or asks for a file when there is none.
    void quicksave_pipeline();
    // Loads a package in place of the graph. With an existing `silent_path`
    // no file is asked for and no settings are applied; the package trust is
    // asked unless it was accepted on this machine. The graph is touched only
    // once the whole package has been read and checked. The trust question
    // and the file dialog come first; the package is extracted and read on a
    // worker (up to the size limit, that takes a while), the graph rebuilt on
    // the main thread when it arrives, then done(loaded), false when nothing
    // was loaded. A newer load replaces one still extracting.
    void load_pipeline_async(const std::optional<std::string>& silent_path = std::nullopt,
                             std::function<void(bool loaded)> done = {});
    // A package is being extracted.
    bool loading() const { return load_runner_.busy(); }
    // "Clear ALL": every added node deleted, no active package, and the
    // settings name no package to restore.
    void clear_all_nodes();

private:
    void say(const std::string& line) const;
    void remember(const std::string& path);

    // The script trust and the script file; nullopt when nothing is to be loaded.
    std::optional<std::string> script_to_load();
    // The trust question and the file to load; nullopt when nothing is to be loaded.
    std::optional<std::string> package_to_load(const std::optional<std::string>& silent_path);
    // An extracted folder that nothing took: removed off the main thread
    // wherever it is let go (an answer dropped for a newer load included).
    class ExtractedFolder {
    public:
        ExtractedFolder() = default;
        ExtractedFolder(std::filesystem::path root, std::filesystem::path folder)
            : root_(std::move(root)), folder_(std::move(folder)) {}
        ExtractedFolder(ExtractedFolder&& o) noexcept
            : root_(std::move(o.root_)), folder_(std::exchange(o.folder_, {})) {}
        ExtractedFolder& operator=(ExtractedFolder&& o) noexcept;
        ~ExtractedFolder();
        const std::filesystem::path& path() const { return folder_; }
        // The graph reads from it now: it stays.
        std::filesystem::path keep() { return std::exchange(folder_, {}); }

    private:
        std::filesystem::path root_, folder_;
    };
    struct Extracted {
        ExtractedFolder folder;
        PackageGraph package;
        PreparedFilters filters;
        std::string error; // empty when the package was read
    };
    // Any thread: the files, and the package's scripts imported under the
    // interpreter lock. Stops, leaving nothing behind, once `cancelled` says so.
    static Extracted extract(const std::string& file, const std::filesystem::path& root,
                             const ExtractLimits& limits,
                             const std::function<void(const std::string&)>& report_crash,
                             const std::function<bool()>& cancelled = {});
    std::filesystem::path packages_root() const { return hooks_.appdata_path / "Loaded_Pipelines"; }
    bool finish_load(const std::string& file, Extracted extracted, bool interactive);

    PipelineGraph graph_;
    EngineHooks hooks_;
    std::string active_qand_path_;
    std::filesystem::path loaded_folder_; // the extracted package the graph came from
    // The newest asynchronous load; an older one still extracting stops.
    std::shared_ptr<std::atomic<unsigned long long>> newest_load_ =
        std::make_shared<std::atomic<unsigned long long>>(0);
    // Last: their answers use the members above. Every import is answered
    // (the graph drops the one a newer load of its node replaced).
    common::OffMain import_runner_{"script import", common::OffMain::Answers::every};
    common::OffMain load_runner_{"pipeline package load"};
    // The result of a write on the worker, said once: by its answer or by
    // finish_saves, whichever comes first.
    struct SaveOutcome {
        std::string target;
        std::function<void()> saved;
        std::mutex mutex;
        bool done = false;
        std::exception_ptr error;
        bool said = false;
    };
    void say_outcome(SaveOutcome& outcome);
    std::shared_ptr<SaveOutcome> newest_save_;
    common::OffMain save_runner_{"pipeline package save", common::OffMain::Answers::every};
};

} // namespace lumivane::node_editor
