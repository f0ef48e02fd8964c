#pragma once

#include <optional>
#include <string>
#include <vector>

// Running an external helper program and reading what it prints.
namespace lumivane::platform {

// Full path of `program`: itself when it names a path (contains '/'), else the
// first executable regular file of that name in the folders of `search_path`
// (':'-separated; empty entries are skipped, not taken as the current folder).
std::optional<std::string> resolve_program(const std::string& program,
                                           const std::string& search_path);

struct ProgramOutput {
    int exit_code = -1;
    std::string out; // standard output, as printed
};

// Starts `path` with `args` (an argument list, never through a shell), standard
// input and error on the null device, and collects standard output. Returns
// nullopt when the program cannot be started or has not ended within
// `timeout_s`; a late program is killed.
std::optional<ProgramOutput> run_program(const std::string& path,
                                         const std::vector<std::string>& args, double timeout_s);

} // namespace lumivane::platform
