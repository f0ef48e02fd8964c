#pragma once

#include <functional>

#include <QEventLoop>
#include <QTimer>

namespace lumivane::camera_control::test {

// Runs the event loop until done() holds (or a generous guard time passes).
inline bool spin_until(const std::function<bool()>& done, int guard_ms = 20000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(guard_ms, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

} // namespace lumivane::camera_control::test
