// Engine start, event loop and shutdown.
#include "shell/lumivane.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace lumivane::shell {

int Lumivane::run_engine() { return QApplication::exec(); }

void Lumivane::on_closing() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace lumivane::shell
