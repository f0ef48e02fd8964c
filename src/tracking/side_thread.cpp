#include "tracking/side_thread.h"

#include "tracking/landmarker.h"

#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace lumivane::tracking {

SideThread::SideThread() {
    worker_.start_jobs();
}

SideThread::~SideThread() {
    // Idle between calls: nothing is left to wait for.
    worker_.stop(1.0);
}

void SideThread::operator()(const std::function<void()>& there, const std::function<void()>& here) {
    // What failed there crosses as text: an exception object shared between
    // threads is freed under the runtime library's own counts, which the
    // thread checker cannot see.
    struct Outcome {
        std::promise<void> ended;
        bool failed = false;
        std::string error;
    };
    auto outcome = std::make_shared<Outcome>();
    std::future<void> ended = outcome->ended.get_future();
    // `there` outlives the job: this call waits for it below.
    const bool posted = worker_.post([&there, outcome] {
        try {
            if (there)
                there();
        } catch (const std::exception& e) {
            outcome->failed = true;
            outcome->error = e.what();
        } catch (...) {
            outcome->failed = true;
            outcome->error = "unknown error";
        }
        outcome->ended.set_value();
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
    if (outcome->failed)
        throw std::runtime_error(outcome->error);
}

} // namespace lumivane::tracking
