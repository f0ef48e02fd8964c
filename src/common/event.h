#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumivane::common {

// Manual-reset event: set() wakes every waiter and stays set until clear().
class Event {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            flag_ = true;
        }
        cv_.notify_all();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        flag_ = false;
    }
    bool is_set() const {
        std::lock_guard lock(mutex_);
        return flag_;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return flag_; });
    }
    // True when the event was set within the time-out.
    bool wait_for(double seconds) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return flag_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool flag_ = false;
};

} // namespace lumivane::common
