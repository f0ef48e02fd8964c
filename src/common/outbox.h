#pragma once

#include <functional>
#include <memory>

namespace lumivane::common {

// Hands callables from worker threads to the main thread. The callables
// travel through a locked list and run (and are destroyed) on the main
// thread; the posted event carries nothing. Create and destroy on the main
// thread; post from any thread. What is posted after the outbox is gone is
// dropped.
class Outbox {
public:
    Outbox();
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // A handle that workers may keep beyond the outbox's life.
    struct State;
    std::shared_ptr<State> state() const { return state_; }
    static void post(const std::shared_ptr<State>& state, std::function<void()> fn);
    void post(std::function<void()> fn) { post(state_, std::move(fn)); }

private:
    std::shared_ptr<State> state_;
};

} // namespace lumivane::common
