#pragma once

#include <memory>
#include <mutex>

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
