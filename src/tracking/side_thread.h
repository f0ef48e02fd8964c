#pragma once

#include "common/worker.h"

#include <functional>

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
    common::Worker worker_{"Tracking side thread"};
};

} // namespace lumivane::tracking
