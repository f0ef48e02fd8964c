#include "tracking/side_thread.h"

#include "tracking/landmarker.h"

#include <exception>
#include <future>
#include <memory>

namespace lumivane::tracking {

SideThread::SideThread() {
    worker_.start_jobs();
}

SideThread::~SideThread() {
    // Idle between calls: nothing is left to wait for.
    worker_.stop(1.0);
}

void SideThread::operator()(const std::function<void()>& there, const std::function<void()>& here) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    // `there` outlives the job: this call waits for it below.
    const bool posted = worker_.post([&there, done] {
        try {
            if (there)
                there();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (!posted) { // never expected: the thread runs until its owner ends
        run_in_turn(there, here);
        return;
    }
    std::exception_ptr mine;
    try {
        if (here)
            here();
    } catch (...) {
        mine = std::current_exception();
    }
    ended.wait();
    if (mine)
        std::rethrow_exception(mine);
    ended.get();
}

} // namespace lumivane::tracking
