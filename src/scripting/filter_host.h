#pragma once

#include "scripting/pipeline.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The host side of filter scripts: a script's `CustomFilter` (or a Mix node's
// built-in instance) as a Filter the render loop runs, and the calls the
// editor and the packages make into it. Every call takes the GIL for its own
// duration; none may be made with the GIL held.
namespace lumivane::scripting {

using Json = nlohmann::ordered_json;

// A script that could not be loaded; what() is the interpreter's formatted
// traceback (the last line names the error).
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PyFilter final : public Filter {
public:
    // Runs `file` in a fresh module named `module_name` and makes its
    // `CustomFilter` without arguments. `register_module` enters the module
    // into sys.modules under its name before its code runs (it stays there
    // when the code fails). Throws LoadError.
    static std::shared_ptr<PyFilter> load_script(const std::filesystem::path& file,
                                                 const std::string& module_name,
                                                 bool register_module);
    // A Mix node's instance: "Mix Node", channel_a and channel_b 0.5.
    static std::shared_ptr<PyFilter> make_mix();

    ~PyFilter() override;
    PyFilter(const PyFilter&) = delete;
    PyFilter& operator=(const PyFilter&) = delete;

    bool is_mix() const override { return mix_; }
    NodeParams params() const override;
    void apply(const cv::Mat& frame, cv::Mat& dst, ScriptFrame& shared) override;
    std::string name() const override;

    // --- main thread: settings, packages ---------------------------------------
    bool has(const std::string& attr) const;
    // The attribute as JSON (numbers, text, truth values, lists and maps of
    // them; anything else as its text); null when absent.
    Json get(const std::string& attr) const;
    // Sets the attribute to the value (JSON turned into Python's own types).
    void set(const std::string& attr, const Json& value);
    // A new dock variable under `attr` (an object whose get() and set() hold
    // the control's value), replacing an older one.
    void set_variable(const std::string& attr, const Json& value);
    // The dock variable under `attr` takes `value` (through its set()).
    void update_variable(const std::string& attr, const Json& value);
    // `get_ui_schema()` as a JSON list; null when the instance has none.
    Json ui_schema() const;
    // The state a package saves: `get_state()`, else a copy of
    // `params_state`, else the instance's own plain attributes (names not
    // starting with "_"; numbers, texts, truth values, and values of objects
    // with a working `get`). Throws when the state cannot be written as JSON.
    Json state() const;
    // `get_assets()` as paths; empty when the instance has none.
    std::vector<std::string> assets() const;
    // `_report_crash`: the main window's crash window, for the script's use.
    void set_report_crash(std::function<void(const std::string&)> report);

    // The release fence. After it returns true no call of `apply` is under
    // way or will start, and `release` then `close` have run (their errors
    // dropped). False: a call is under way; try again later. Never blocks.
    bool try_release();
    bool released() const { return released_.load(); }

    // The Python object, for code that includes filter_host_py.h.
    void* object() const { return object_; }

private:
    PyFilter(void* object, bool mix);

    void* object_; // PyObject*, one reference owned
    bool mix_;
    mutable std::mutex call_mutex_; // held while `apply` runs
    std::atomic<bool> released_{false};
};

} // namespace lumivane::scripting
