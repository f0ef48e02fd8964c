#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace lumivane::common {

// A compound value shared between threads: readers take a snapshot, writers
// replace it whole. The value behind a snapshot is never changed in place.
template <typename T> class SharedValue {
public:
    SharedValue() = default;
    explicit SharedValue(T initial) : value_(std::make_shared<const T>(std::move(initial))) {}

    std::shared_ptr<const T> load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void store(T value) {
        auto next = std::make_shared<const T>(std::move(value));
        std::lock_guard lock(mutex_);
        value_.swap(next);
    }
    void store(std::shared_ptr<const T> value) {
        std::lock_guard lock(mutex_);
        value_.swap(value);
    }
    // Replaces the value by `change` applied to a copy of it, under the lock,
    // so writers on different threads never lose each other's change. The
    // change takes no other lock and calls nothing that could.
    template <typename F> void update(F&& change) {
        std::shared_ptr<const T> old; // released after the lock
        std::lock_guard lock(mutex_);
        T next = value_ ? *value_ : T{};
        change(next);
        old = std::exchange(value_, std::make_shared<const T>(std::move(next)));
    }
    void reset() {
        std::shared_ptr<const T> old;
        std::lock_guard lock(mutex_);
        value_.swap(old);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const T> value_;
};

} // namespace lumivane::common
