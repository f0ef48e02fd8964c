#pragma once

#include "common/clock.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace lumivane::shell {

// Wall-clock seconds (the log's interval rule uses wall time, not steady time).
double wall_clock_seconds();

// What the boot lines describe; absent parts leave their lines out.
struct BootTelemetry {
    std::string system;         // platform system name, e.g. "Linux" or "Windows"
    std::string release;        // platform release text
    std::optional<long> windows_build; // Windows only; nullopt when it could not be read
    std::string bits;           // "64bit"
    std::string processor;
    std::optional<std::string> gpu; // footer's adapter text
    std::optional<std::vector<std::string>> providers; // the matting session's providers
    struct Camera {
        double fps = 0, width = 0, height = 0, fourcc = 0;
    };
    std::optional<Camera> camera; // only when the camera is open
};

// "OS: ..." system text: Windows releases from build 22000 on are "11".
std::string os_text(const BootTelemetry& t);
// Four Latin-1 characters of a capture format code, lowest byte first.
std::string fourcc_text(double code);

// The rotating diagnostic log and its throttled frame telemetry.
class DiagnosticLog {
public:
    static constexpr std::size_t kMaxBytes = 5242880;
    static constexpr int kBackups = 2;

    // `wall_clock` returns wall-clock seconds; tests inject their own.
    explicit DiagnosticLog(std::function<double()> wall_clock = wall_clock_seconds);
    ~DiagnosticLog();

    // Opens "<appdata>/Logs/lumivane_diagnostic.log" and writes the banner.
    // Throws when the folder or the file cannot be made; the log then stays absent.
    void setup_diagnostic_logger(const std::filesystem::path& appdata_path);
    void log_boot_telemetry(const BootTelemetry& info);
    // Render thread, once per rendered frame.
    void log_telemetry_cycle(const std::string& telemetry_string, double total_ms, bool mesh_on,
                             bool custom_pipeline_on);

    bool is_open() const { return logger_.load() != nullptr; }
    void info(const std::string& message);
    void warning(const std::string& message);

private:
    std::atomic<std::shared_ptr<spdlog::logger>> logger_;
    std::function<double()> wall_clock_;
    // Touched only by the render thread.
    bool counters_ready_ = false;
    int _startup_log_count = 0;
    int _sec_log_count = 0;
    double _last_sec_log = 0;
    int _custom_spike_count = 0;
};

} // namespace lumivane::shell
