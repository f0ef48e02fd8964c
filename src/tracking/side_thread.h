#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace lumivane::tracking {

// A second thread for one job's work that can run beside the rest (a
// RunBeside): it waits between jobs and ends with its owner.
class SideThread {
public:
    SideThread();
    ~SideThread();
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // `there` on the side thread, `here` on the caller; returns when both
    // have ended and rethrows the first error (the caller's first).
    void operator()(const std::function<void()>& there, const std::function<void()>& here);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void()>* task_ = nullptr;
    std::exception_ptr error_;
    bool busy_ = false, stopping_ = false;
    std::thread thread_;
};

} // namespace lumivane::tracking
