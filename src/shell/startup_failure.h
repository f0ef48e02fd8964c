#pragma once

#include "shell/lumivane.h"

#include <functional>
#include <stdexcept>

// How the process ends when start-up cannot finish.
namespace lumivane::shell {

// The exit code of a start-up that ended on an error.
inline constexpr int kStartupFailedExitCode = 1;

// An error that ended start-up and that the splash has already shown.
struct StartupShownError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs `construct` (by default the window's bootstrap), then `engine` (by
// default the window's run_engine) unless construction ended the program.
// An error out of construction is printed on the console and, once the
// splash exists, shown on it with an Exit button that is waited for; what was
// started is then stopped. Returns the process exit code: non-zero after such
// an error, 0 after the exit choice of the CPU-mode prompt.
int run_program(Lumivane& window, const std::function<BootResult()>& construct = {},
                const std::function<int()>& engine = {});

} // namespace lumivane::shell
