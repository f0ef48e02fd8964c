#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The embedded script interpreter: created once on the main thread, the GIL
// released right after, every later call taking it for its own duration.
namespace lumivane::scripting {

struct InterpreterPaths {
    // The program's own module folder: appended to the module path, never first.
    std::filesystem::path module_dir;
    // Folders that must never be on the module path (the data folder).
    std::vector<std::filesystem::path> forbidden;
};

// Starts the interpreter (first call only; later calls change nothing and
// return false) and releases the GIL. Main thread. Throws std::runtime_error
// when the interpreter cannot start.
bool start_interpreter(const InterpreterPaths& paths);
bool interpreter_started();

// The interpreter's module path, for checks and the diagnostic log. Takes the GIL.
std::vector<std::string> module_search_path();

// Removes every entry of `path` that is empty (the working folder), equal to
// or inside one of `forbidden`, or equal to `module_dir`, then appends
// `module_dir`. Pure: the rule the start applies to sys.path.
std::vector<std::string> sanitised_module_path(const std::vector<std::string>& path,
                                               const InterpreterPaths& paths);

} // namespace lumivane::scripting
