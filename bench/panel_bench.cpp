// The control panel's build: the real main window over an empty data folder,
// its boot steps up to the panel, then torn down. The iteration time is the
// whole round; `panel_ms` is the panel step alone.
#include "shell/lumivane.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lumivane::shell::Lumivane;

// One application for the program's run; without a display the widgets
// draw off screen.
QApplication& app() {
    static int argc = 1;
    static char name[] = "lumivane_bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> a = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *a;
}

// The boot's console lines are not part of any figure.
class Silence {
public:
    Silence() {
        std::fflush(stdout);
        saved_ = dup(1);
        null_ = open("/dev/null", O_WRONLY);
        dup2(null_, 1);
    }
    ~Silence() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        close(null_);
    }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

private:
    int saved_ = -1;
    int null_ = -1;
};

void BM_PanelBuild(benchmark::State& bench) {
    app();
    const fs::path dir = fs::temp_directory_path() / ("lumivane_panel_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    double panel_s = 0;
    for (auto _ : bench) {
        Silence quiet;
        auto lv = std::make_unique<Lumivane>();
        lv->appdata_path = dir;
        lv->settings_file = dir / "settings.json";
        lv->saved_settings = nlohmann::ordered_json::object();
        lv->current_cam_name = "HD Webcam";
        using Step = Lumivane::BootStep;
        lv->read_first_settings();
        for (Step step : {Step::MediaState, Step::RuntimeState, Step::Splash})
            lv->run_step(step);
        const auto t0 = std::chrono::steady_clock::now();
        lv->run_step(Step::ControlPanel);
        panel_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        lv.reset();
        QApplication::processEvents();
    }
    bench.counters["panel_ms"] =
        benchmark::Counter(panel_s * 1000.0, benchmark::Counter::kAvgIterations);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

BENCHMARK(BM_PanelBuild)->Unit(benchmark::kMillisecond);

} // namespace
