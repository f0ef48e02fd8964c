#pragma once

#include <string>

// Operating-system services the program takes from the desktop platform.
// On Linux most of the Windows-only calls have nothing to do.
namespace lumivane::platform {

// Per-monitor DPI awareness. Returns false only when the call cannot be made
// at all (library or entry point missing); Qt 6 is always DPI aware here.
bool set_per_monitor_dpi_awareness();
// System DPI awareness, the fallback. Same convention.
bool set_system_dpi_awareness();

// Explicit application identity for the desktop shell (task bar grouping).
void set_app_user_model_id(const std::string& id);

// 1 ms system timer resolution for the whole run (nothing to do on Linux).
void raise_timer_resolution();

// Process priority a step above normal; failures are ignored.
void raise_process_priority();

// Makes the shared libraries of a folder loadable for the rest of the run.
// Returns false on failure.
bool add_library_directory(const std::string& folder);

bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
// Anything at the path (a file, a folder); false for an empty path.
bool path_exists(const std::string& path);

// The user's videos folder (the desktop's own, ~/Videos when it names none);
// not created here.
std::string user_videos_dir();

// Folder of the running executable (absolute).
std::string executable_dir();

// When standard output or error is closed, binds it to the null device so
// later writes succeed and go nowhere.
void bind_missing_std_streams();

// Operating system description for the diagnostic log.
struct SystemInfo {
    std::string system;    // "Linux"
    std::string release;   // kernel release
    std::string version;   // kernel build text
    std::string bits;      // "64bit"
    std::string processor; // CPU model name, may be empty
};
SystemInfo system_info();

} // namespace lumivane::platform
