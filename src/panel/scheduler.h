#pragma once

#include <functional>
#include <map>
#include <memory>

class QObject;

namespace lumivane::panel {

// Main-thread timers that can be cancelled. The panel's timing rules go
// through this so tests can run them on a manual clock.
class Scheduler {
public:
    using Id = long long;
    virtual ~Scheduler() = default;
    // Runs fn once, `ms` milliseconds from now, on the main thread.
    virtual Id after(int ms, std::function<void()> fn) = 0;
    // A timer that has run or was cancelled is ignored.
    virtual void cancel(Id id) = 0;
};

// Qt timers in the context of an object (precise, never early; the callback
// is guarded).
class QtScheduler final : public Scheduler {
public:
    explicit QtScheduler(QObject* context);
    ~QtScheduler() override;
    Id after(int ms, std::function<void()> fn) override;
    void cancel(Id id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Timers on a manual clock: advance() runs what falls due, in due order
// (equal times in the order they were scheduled).
class ManualScheduler final : public Scheduler {
public:
    Id after(int ms, std::function<void()> fn) override;
    void cancel(Id id) override;
    // Moves the clock on, running every timer that falls due on the way.
    void advance(int ms);
    long long now_ms() const { return now_; }
    size_t pending() const { return timers_.size(); }
    // Due time of the earliest pending timer, or -1.
    long long next_due() const;

private:
    struct Timer {
        long long due;
        std::function<void()> fn;
    };
    long long now_ = 0;
    Id next_id_ = 1;
    std::map<Id, Timer> timers_;
};

} // namespace lumivane::panel
