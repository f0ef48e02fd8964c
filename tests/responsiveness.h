#pragma once

// A 60 Hz timer on the main thread that records the longest gap between its
// ticks while the event loop spins: a main thread that blocks shows as a gap.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace lumivane::test {

class GapMeter {
public:
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(16);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            if (ticks_ > 0)
                max_gap_ = std::max(max_gap_, now - last_);
            last_ = now;
            ++ticks_;
        });
        clock_.start();
        timer_.start();
    }
    // Spins the event loop until done() or timeout_ms; true when done.
    bool spin_until(const std::function<bool()>& done, int timeout_ms = 60000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > timeout_ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    void spin_for(int ms) {
        spin_until([] { return false; }, ms);
    }
    qint64 max_gap_ms() const { return max_gap_; }
    int ticks() const { return ticks_; }

    // Loose on purpose: this checks that the loop is not blocked, not speed.
    // Every slow operation the tests run takes well over this on the main
    // thread, while a loaded machine running the suite in parallel (and the
    // sanitizer builds) can hold a timer back by some tens of milliseconds.
    static constexpr qint64 kMaxGapMs = 250;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 max_gap_ = 0;
    int ticks_ = 0;
};

} // namespace lumivane::test
