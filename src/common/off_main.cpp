#include "common/off_main.h"

#include "common/guarded.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumivane::common {

struct OffMain::Core {
    std::string what;
    bool every = false;
    // Requests whose answer is still to come (main thread only).
    int pending = 0;
    // Bumped by each request (newest) or by cancel (every).
    std::atomic<unsigned long long> generation{0};
    mutable std::mutex m;
    mutable std::condition_variable cv;
    int running = 0;
};

OffMain::OffMain(std::string what, Answers answers) : core_(std::make_shared<Core>()) {
    core_->what = std::move(what);
    core_->every = answers == Answers::every;
}

OffMain::~OffMain() {
    cancel();
    wait_idle(exit_wait_s);
}

void OffMain::cancel() {
    ++core_->generation;
    core_->pending = 0;
}

bool OffMain::busy() const {
    return core_->pending > 0;
}

bool OffMain::wait_idle(double seconds) const {
    std::unique_lock lock(core_->m);
    return core_->cv.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return core_->running == 0; });
}

void OffMain::start(std::function<void()> work, std::function<void()> answer) {
    Core& core = *core_;
    if (!core.every)
        core.pending = 0; // the older answer is stale from now on
    ++core.pending;
    const unsigned long long gen = core.every ? core.generation.load() : ++core.generation;
    {
        std::lock_guard lock(core.m);
        ++core.running;
    }
    // Detached so that the runner's end can bound its wait; the thread keeps
    // only shared state alive.
    std::thread([core = core_, outbox = outbox_.state(), gen, work = std::move(work),
                 answer = std::move(answer)]() mutable {
        const bool ok = guarded(core->what, work);
        work = nullptr; // what it held goes on this thread, not with the answer
        Outbox::post(outbox, [core, gen, ok, answer = std::move(answer)] {
            if (core->generation.load() != gen)
                return; // replaced by a newer request, or cancelled
            --core->pending;
            if (ok && answer)
                answer();
        });
        std::lock_guard lock(core->m);
        --core->running;
        core->cv.notify_all();
    }).detach();
}
} // namespace lumivane::common
