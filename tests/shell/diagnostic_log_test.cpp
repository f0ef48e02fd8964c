/*
 * Tests the diagnostic log through the file it leaves: each content check sets the log up in a
 * temporary folder, logs, then reads the lines back. setup_diagnostic_logger has to run first; it
 * creates the Logs folder and writes three banner lines, which is why later checks start at index
 * 3. Telemetry then moves through phases that depend on the number of frames and on the clock, so
 * that test supplies its own clock. The last two cases make set-up fail and check that the log
 * stays closed while telemetry calls remain harmless.
 */
#include "shell/diagnostic_log.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sys/stat.h>

using namespace lumivane::shell;
namespace fs = std::filesystem;

namespace {
std::vector<std::string> read_lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l))
        lines.push_back(l);
    return lines;
}
// The message part of a log line.
std::string msg(const std::string& line) {
    // The timestamp takes 19 characters and the first separator three, so the level starts at 22.
    // Searching from there finds the separator after the level, at 30, and the message starts at
    // 33. A message with its own " | ", such as "Frame 01 | T", stays whole.
    auto pos = line.find(" | ", 22);
    return pos == std::string::npos ? line : line.substr(pos + 3);
}
} // namespace

TEST(DiagnosticLog, BannerAndLineFormat) {
    lumivane::test::TempDir dir;
    DiagnosticLog log;
    log.setup_diagnostic_logger(dir.path());
    log.warning("careful");
    auto lines = read_lines(dir.path() / "Logs" / "lumivane_diagnostic.log");
    ASSERT_EQ(lines.size(), 4u);
    // The level is padded to eight characters, which keeps the messages in one column and is what
    // msg() counts on.
    const std::regex info(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| INFO     \| .*$)");
    const std::regex warn(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| WARNING  \| careful$)");
    EXPECT_TRUE(std::regex_match(lines[0], info)) << lines[0];
    EXPECT_EQ(msg(lines[0]), std::string(50, '='));
    EXPECT_EQ(msg(lines[1]), " LUMIVANE - NEW SESSION STARTED ");
    EXPECT_TRUE(std::regex_match(lines[3], warn)) << lines[3];
}

TEST(DiagnosticLog, RotatesAtTheLimitKeepingTwoBackups) {
    lumivane::test::TempDir dir;
    const auto file = dir.path() / "Logs" / "lumivane_diagnostic.log";
    fs::create_directories(file.parent_path());
    {
        // Ten bytes over the limit, so set-up itself has to rotate. The temporary stream closes
        // here, before the log opens the same file.
        std::ofstream(file) << std::string(DiagnosticLog::kMaxBytes + 10, 'x');
    } // oversized at start
    DiagnosticLog log;
    log.setup_diagnostic_logger(dir.path());
    EXPECT_TRUE(fs::exists(file.string() + ".1")); // rotated before the first line
    // Only the banner is in the new file.
    EXPECT_LT(fs::file_size(file), 1000u);
    const std::string big(1024 * 1024, 'y');
    for (int i = 0; i < 16; ++i)
        log.info(big);
    EXPECT_TRUE(fs::exists(file.string() + ".2"));
    EXPECT_FALSE(fs::exists(file.string() + ".3"));
    EXPECT_LT(fs::file_size(file), DiagnosticLog::kMaxBytes);
    // The oversized file went to ".1" first and was over the limit, so a smaller ".1" shows that a
    // later rotation replaced it.
    EXPECT_LT(fs::file_size(file.string() + ".1"), DiagnosticLog::kMaxBytes);
}

TEST(DiagnosticLog, BootLines) {
    lumivane::test::TempDir dir;
    DiagnosticLog log;
    log.setup_diagnostic_logger(dir.path());
    BootTelemetry t;
    t.system = "Linux";
    t.bits = "64bit";
    t.processor = "Test CPU";
    t.providers = std::vector<std::string>{"CPUExecutionProvider"};
    // The order is rate, width, height, format code. The code holds four characters, lowest byte
    // first: 844715353 is 0x32595559, which reads 59 55 59 32, "YUY2".
    t.camera = BootTelemetry::Camera{30.0, 1280.0, 720.0, 844715353.0}; // YUY2
    log.log_boot_telemetry(t);
    auto lines = read_lines(dir.path() / "Logs" / "lumivane_diagnostic.log");
    std::vector<std::string> m;
    for (size_t i = 3; i < lines.size(); ++i)
        m.push_back(msg(lines[i]));
    // One line for each fact, plus a warning after the providers when only the CPU is listed and
    // another after the camera for its format. The GPU was left unset and gets the fallback text.
    std::vector<std::string> expected = {
        "OS: Linux (64bit)",
        "Processor: Test CPU",
        "Detected GPU: Unknown/Not Detected",
        "ONNX Execution Providers: ['CPUExecutionProvider']",
        "CRITICAL: Hardware acceleration missing! ONNX fell back to CPU.",
        "Camera Init: 1280.0x720.0 @ 30.0 FPS | Format: YUY2",
        "Sub-optimal camera format detected: YUY2. Expect high latency.",
    };
    EXPECT_EQ(m, expected);
}

TEST(DiagnosticLog, OsAndFormatTexts) {
    BootTelemetry w;
    w.system = "Windows";
    w.release = "10";
    w.bits = "64bit";
    // The build number decides the name, not the release: 22631 gives Windows 11 although release
    // says "10".
    w.windows_build = 22631;
    EXPECT_EQ(os_text(w), "OS: Windows 11 (Build 22631) (64bit)");
    w.windows_build = 19045;
    EXPECT_EQ(os_text(w), "OS: Windows 10 (Build 19045) (64bit)");
    // Without a build number the release is left out too, so no possibly wrong version is shown.
    w.windows_build.reset();
    EXPECT_EQ(os_text(w), "OS: Windows (64bit)");
    EXPECT_EQ(fourcc_text(1196444237.0), "MJPG");
    // A zero code still gives four characters, all NUL, not an empty string.
    EXPECT_EQ(fourcc_text(0.0), std::string(4, '\0'));
}

TEST(DiagnosticLog, TelemetryPhases) {
    lumivane::test::TempDir dir;
    // The log reads this variable through the lambda, so changing it moves the log's time without
    // waiting.
    double now = 5000.0;
    DiagnosticLog log([&] { return now; });
    log.log_telemetry_cycle("early", 10, false, false); // before set-up: nothing
    log.setup_diagnostic_logger(dir.path());
    // Twelve frames fill the startup burst while the clock stands still. The 200 on the fourth
    // adds no spike line, since the burst already logs every frame.
    for (int i = 0; i < 12; ++i)
        log.log_telemetry_cycle("T", i == 3 ? 200.0 : 10.0, false, false);
    now += 0.5;
    // The limit is strict: 50.0 is no spike, 50.1 is.
    log.log_telemetry_cycle("T", 50.0, false, false); // no interval yet, no spike
    log.log_telemetry_cycle("T", 50.1, false, false); // spike in the interval phase
    now += 5.0;                                       // a stall
    log.log_telemetry_cycle("T", 10, false, false);   // interval 01 at once
    // Nine one-second steps bring intervals 02 to 10, which ends the interval phase. The
    // five-second stall before them counted as one interval, not five.
    for (int i = 0; i < 9; ++i) {
        now += 1.0;
        log.log_telemetry_cycle("T", 10, false, false);
    }
    log.log_telemetry_cycle("T", 80, true, true); // mesh on: nothing, not counted
    // Ten of these eleven spikes are logged, at m[26] to m[35]. The tenth carries the limit note
    // and the eleventh is dropped.
    for (int i = 0; i < 11; ++i)
        log.log_telemetry_cycle("T", 80, false, true);
    // The limit holds for custom filter spikes alone; this one is still logged.
    log.log_telemetry_cycle("T", 80, false, false);

    auto lines = read_lines(dir.path() / "Logs" / "lumivane_diagnostic.log");
    std::vector<std::string> m;
    for (size_t i = 3; i < lines.size(); ++i)
        m.push_back(msg(lines[i]));
    ASSERT_GE(m.size(), 14u);
    EXPECT_EQ(m[0], "--- BEGIN INITIAL 12-FRAME PERFORMANCE BURST ---");
    EXPECT_EQ(m[1], "Frame 01 | T");
    EXPECT_EQ(m[12], "Frame 12 | T");
    EXPECT_EQ(m[13], "--- END STARTUP BURST (Moving to 10-second interval logging) ---");
    EXPECT_EQ(m[14], "LAG SPIKE | T");
    EXPECT_EQ(m[15], "Interval 01/10 | T");
    EXPECT_EQ(m[24], "Interval 10/10 | T");
    EXPECT_EQ(m[25], "--- END INTERVAL LOGGING (Now only logging spikes > 50ms) ---");
    EXPECT_EQ(m[26], "LAG SPIKE | T [NOTE: Custom Filter Active]");
    EXPECT_EQ(m[35], "LAG SPIKE | T [NOTE: Custom Filter Active] [LIMIT REACHED: Suppressing "
                     "further custom script spikes]");
    EXPECT_EQ(m[36], "LAG SPIKE | T");
    // 1 + 12 + 1 for the burst, 1 spike, 10 + 1 for the intervals, 10 + 1 for the late spikes: 37.
    // An unwanted extra line would show up here.
    EXPECT_EQ(m.size(), 37u);
}

TEST(DiagnosticLog, ReadOnlyDataFolderLeavesTheLogAbsent) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root can write anywhere";
    lumivane::test::TempDir dir;
    // Read and enter, but no write: the Logs folder cannot be created.
    chmod(dir.path().c_str(), 0500);
    DiagnosticLog log;
    EXPECT_ANY_THROW(log.setup_diagnostic_logger(dir.path()));
    EXPECT_FALSE(log.is_open());
    // Logging on a closed log has to be harmless, as the program goes on without one.
    log.log_telemetry_cycle("T", 100, false, false);
    chmod(dir.path().c_str(), 0700);
}

TEST(DiagnosticLog, UnwritableLogFileLeavesTheLogAbsent) {
    lumivane::test::TempDir dir;
    // A folder where the file should be: opening it fails even for root.
    const fs::path file = dir.path() / "Logs" / "lumivane_diagnostic.log";
    fs::create_directories(file);
    DiagnosticLog log;
    // The message names the real cause, not a permission problem.
    try {
        log.setup_diagnostic_logger(dir.path());
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        // The English form, whatever the user's locale.
        EXPECT_EQ(std::string(e.what()),
                  "[Errno " + std::to_string(EISDIR) + "] Is a directory: '" + file.string() + "'");
    }
    EXPECT_FALSE(log.is_open());
    log.log_telemetry_cycle("T", 100, false, false);
}
