/*
 * Runs callbacks after a delay, either on Qt timers or on a clock that moves only when advance()
 * is called. Both schedulers hand out rising ids from 1 and drop a timer's entry before its
 * callback runs, so a callback that cancels its own id does nothing. A negative delay counts as 0.
 */
#include "panel/scheduler.h"

#include "common/guarded.h"

#include <QPointer>
#include <QTimer>

#include <limits>

namespace lumivane::panel {

struct QtScheduler::Impl {
    QPointer<QObject> context;
    Id next_id = 1;
    std::map<Id, QPointer<QTimer>> timers;
};

QtScheduler::QtScheduler(QObject* context) : impl_(std::make_unique<Impl>()) {
    impl_->context = context;
}

// Each pending callback holds a raw pointer to Impl, so the timers are stopped before Impl is
// freed. Timers already destroyed with the context read as null.
QtScheduler::~QtScheduler() {
    for (auto& [id, t] : impl_->timers)
        if (t) {
            t->stop();
            t->deleteLater();
        }
}

Scheduler::Id QtScheduler::after(int ms, std::function<void()> fn) {
    const Id id = impl_->next_id++;
    auto* timer = new QTimer(impl_->context.data());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    Impl* impl = impl_.get();
    QObject::connect(timer, &QTimer::timeout, timer, [impl, id, timer, fn = std::move(fn)] {
        impl->timers.erase(id);
        // Deferred, because the running lambda belongs to this timer's connection.
        timer->deleteLater();
        common::guarded("timer callback", fn);
    });
    impl_->timers[id] = timer;
    timer->start(std::max(0, ms));
    return id;
}

void QtScheduler::cancel(Id id) {
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end())
        return;
    if (it->second) {
        it->second->stop();
        it->second->deleteLater();
    }
    impl_->timers.erase(it);
}

Scheduler::Id ManualScheduler::after(int ms, std::function<void()> fn) {
    const Id id = next_id_++;
    timers_[id] = Timer{now_ + std::max(0, ms), std::move(fn)};
    return id;
}

void ManualScheduler::cancel(Id id) {
    timers_.erase(id);
}

long long ManualScheduler::next_due() const {
    long long best = -1;
    for (const auto& [id, t] : timers_)
        if (best < 0 || t.due < best)
            best = t.due;
    return best;
}

void ManualScheduler::advance(int ms) {
    const long long end = now_ + ms;
    for (;;) {
        Id pick = 0;
        long long due = std::numeric_limits<long long>::max();
        // Ids ascend in the map and the test is strict, so the lowest id wins a tie.
        for (const auto& [id, t] : timers_)
            if (t.due <= end && t.due < due) {
                due = t.due;
                pick = id;
            }
        if (pick == 0)
            break;
        auto fn = std::move(timers_[pick].fn);
        timers_.erase(pick);
        // Set before the callback, so new delays count from here: in advance(100) from 0, a timer
        // due at 30 that schedules 50 more sees that one run at 80.
        now_ = due;
        common::guarded("timer callback", fn);
    }
    now_ = end;
}

} // namespace lumivane::panel
