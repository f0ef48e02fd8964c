// Program entry: process set-up, then the main window.
#include "shell/lumivane.h"
#include "shell/process_setup.h"
#include "shell/startup_failure.h"
#include "shell/theme.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace lumivane::shell;
    try {
        run_startup_sequence();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[ERROR] Lumivane could not start: %s\n", e.what());
        return kStartupFailedExitCode;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumivane"));
    apply_theme(app);

    // The window lives until the process ends; the exit paths end the process
    // at once, so nothing here is torn down under running threads.
    auto* window = new Lumivane();
    const int code = run_program(*window);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
