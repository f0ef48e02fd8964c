// Program entry: process set-up, then the main window.
#include "shell/lumivane.h"
#include "shell/process_setup.h"
#include "shell/theme.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace lumivane::shell;
    run_startup_sequence();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumivane"));
    apply_theme(app);

    // The window lives until the process ends; the exit paths end the process
    // at once, so nothing here is torn down under running threads.
    auto* window = new Lumivane();
    const BootResult result = window->bootstrap();
    int code = 0;
    if (result == BootResult::ExitChosen) {
        code = 0;
    } else {
        code = window->run_engine();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
