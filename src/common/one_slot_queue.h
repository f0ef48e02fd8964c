#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace lumivane::common {

// A queue holding at most one item, like queue.Queue(maxsize=1).
template <typename T> class OneSlotQueue {
public:
    // Returns false (and drops nothing) when the slot is taken.
    bool try_put(T value) {
        {
            std::lock_guard lock(mutex_);
            if (item_)
                return false;
            item_ = std::move(value);
        }
        cv_.notify_all();
        return true;
    }
    // Blocks until the slot is free.
    void put(T value) {
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return !item_; });
            item_ = std::move(value);
        }
        cv_.notify_all();
    }
    std::optional<T> try_get() {
        std::optional<T> out;
        {
            std::lock_guard lock(mutex_);
            out.swap(item_);
        }
        if (out)
            cv_.notify_all();
        return out;
    }
    T get() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return item_.has_value(); });
        T out = std::move(*item_);
        item_.reset();
        lock.unlock();
        cv_.notify_all();
        return out;
    }
    std::optional<T> get_for(double seconds) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                          [this] { return item_.has_value(); }))
            return std::nullopt;
        std::optional<T> out = std::move(item_);
        item_.reset();
        lock.unlock();
        cv_.notify_all();
        return out;
    }
    // True when the slot is free or frees within the time-out.
    bool wait_empty_for(double seconds) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                            [this] { return !item_.has_value(); });
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return !item_;
    }
    // Discards a waiting item, if any.
    void drain() {
        {
            std::lock_guard lock(mutex_);
            item_.reset();
        }
        cv_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> item_;
};

} // namespace lumivane::common
