#include "common/off_main.h"

#include "common/guarded.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumivane::common {

struct OffMain::Core {
    std::string what;
    std::atomic<unsigned long long> generation{0};
    std::atomic<unsigned long long> answered{0};
    mutable std::mutex m;
    mutable std::condition_variable cv;
    int running = 0;
};

OffMain::OffMain(std::string what) : core_(std::make_shared<Core>()) {
    core_->what = std::move(what);
}

OffMain::~OffMain() {
    cancel();
    wait_idle(exit_wait_s);
}

void OffMain::cancel() {
    core_->answered.store(++core_->generation);
}

bool OffMain::busy() const {
    return core_->answered.load() != core_->generation.load();
}

bool OffMain::wait_idle(double seconds) const {
    std::unique_lock lock(core_->m);
    return core_->cv.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return core_->running == 0; });
}

void OffMain::start(std::function<void()> work, std::function<void()> answer) {
    const unsigned long long gen = ++core_->generation;
    {
        std::lock_guard lock(core_->m);
        ++core_->running;
    }
    // Detached so that the runner's end can bound its wait; the thread keeps
    // only shared state alive.
    std::thread([core = core_, outbox = outbox_.state(), gen, work = std::move(work),
                 answer = std::move(answer)]() mutable {
        const bool ok = guarded(core->what, work);
        work = nullptr; // what it held goes on this thread, not with the answer
        if (ok) {
            Outbox::post(outbox, [core, gen, answer = std::move(answer)] {
                if (core->generation.load() != gen)
                    return; // a newer request replaced this one
                core->answered.store(gen);
                if (answer)
                    answer();
            });
        } else {
            Outbox::post(outbox, [core, gen] {
                if (core->generation.load() == gen)
                    core->answered.store(gen);
            });
        }
        std::lock_guard lock(core->m);
        --core->running;
        core->cv.notify_all();
    }).detach();
}

} // namespace lumivane::common
