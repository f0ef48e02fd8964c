#include "shell/startup_failure.h"

#include "common/console.h"
#include "shell/matting_boot.h"

#include <QEventLoop>
#include <QLayout>
#include <QPushButton>

#include <utility>

namespace lumivane::shell {

namespace {

// The error and an Exit button on the splash, until the button is pressed or
// the window's own exit path (a close request) has run. True when that exit
// path ran, so the threads are already stopped.
bool show_on_splash(Lumivane& window, const std::string& what) {
    SplashFrame* splash = window.splash();
    window.slog("\n[ERROR] Lumivane could not start:\n" + what);
    QWidget* row = splash_button_row(splash->column_layout());
    QPushButton* exit = splash_prompt_button(row, "Exit", "#E74C3C", "#C0392B");
    exit->setObjectName("startup_error_exit_button");
    row->layout()->addWidget(exit);
    row->show();
    fit_splash_height(window, *splash);

    QEventLoop loop;
    bool exit_path_ran = false;
    QObject::connect(exit, &QPushButton::clicked, &loop, &QEventLoop::quit);
    auto previous = std::exchange(window.end_process_hook, [&] {
        exit_path_ran = true;
        loop.quit();
    });
    loop.exec();
    window.end_process_hook = std::move(previous);
    return exit_path_ran;
}

int end_after_error(Lumivane& window, const std::string& what, bool shown) {
    common::console_line("[ERROR] Lumivane could not start: " + what);
    bool stopped = false;
    if (!shown && window.splash())
        stopped = show_on_splash(window, what);
    if (!stopped) {
        // Stop whatever construction had started; nothing is saved.
        auto previous = std::exchange(window.end_process_hook, [] {});
        window.execute_exit("none");
        window.end_process_hook = std::move(previous);
    }
    window.hide();
    return kStartupFailedExitCode;
}

} // namespace

int run_program(Lumivane& window, const std::function<BootResult()>& construct,
                const std::function<int()>& engine) {
    BootResult result;
    try {
        result = construct ? construct() : window.bootstrap();
    } catch (const StartupShownError& e) {
        return end_after_error(window, e.what(), true);
    } catch (const std::exception& e) {
        return end_after_error(window, e.what(), false);
    } catch (...) {
        return end_after_error(window, "an unknown error", false);
    }
    if (result == BootResult::ExitChosen)
        return 0;
    return engine ? engine() : window.run_engine();
}

} // namespace lumivane::shell
