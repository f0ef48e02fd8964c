/*
 * Answers questions about the process and its machine through POSIX calls, /proc and Qt, and gives
 * fixed results where Linux needs no work. The functions keep no state between calls, and the path
 * checks report an error as false.
 */
#include "platform/system.h"

#include <QStandardPaths>

#include <QGuiApplication>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace lumivane::platform {

bool set_per_monitor_dpi_awareness() {
    return true;
}
bool set_system_dpi_awareness() {
    return true;
}

void set_app_user_model_id(const std::string& id) {
    // Without an application object the call does nothing, so the id takes effect only once
    // QGuiApplication exists.
    if (QGuiApplication::instance())
        QGuiApplication::setDesktopFileName(QString::fromStdString(id));
}

void raise_timer_resolution() {}

void raise_process_priority() {
    // Raising priority needs privileges most users lack; a failure is fine.
    (void)setpriority(PRIO_PROCESS, 0, -2);
}

bool add_library_directory(const std::string& folder) {
    // The dynamic loader reads its search path once at start; libraries of the
    // folder are found later through their absolute paths instead.
    return is_directory(folder);
}

bool is_directory(const std::string& path) {
    // With an error code, a path that cannot be examined gives false and no exception.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool path_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

std::string executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the working folder stands in.
    if (ec)
        return std::filesystem::current_path().string();
    return exe.parent_path().string();
}

void bind_missing_std_streams() {
    for (int fd : {1, 2}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int n = open("/dev/null", O_WRONLY);
            // open takes the lowest free number, which may be fd itself; closing it then would
            // undo the binding.
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
    }
}

SystemInfo system_info() {
    SystemInfo info;
    struct utsname u {};
    if (uname(&u) == 0) {
        info.system = u.sysname;
        info.release = u.release;
        info.version = u.version;
    }
    // Pointer size of this build, not of the kernel: 8 bytes give "64bit".
    info.bits = std::to_string(sizeof(void*) * 8) + "bit";
    std::ifstream cpu("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpu, line)) {
        // The first match is enough, since the line is repeated per logical CPU; "model name : X"
        // leaves "X".
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                info.processor = line.substr(colon + 1);
                auto start = info.processor.find_first_not_of(' ');
                info.processor = start == std::string::npos ? "" : info.processor.substr(start);
            }
            break;
        }
    }
    return info;
}

std::string user_videos_dir() {
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString();
}

} // namespace lumivane::platform
