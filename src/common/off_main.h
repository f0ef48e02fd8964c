#pragma once

#include "common/outbox.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace lumivane::common {

// Slow work (decodes, external programs, extraction, waits on writers) run on
// a worker thread, its answer handed to the main thread through an Outbox.
// By default one runner is one kind of request: starting a new one makes the
// answer of an older one stale, and a stale answer is dropped unseen; a
// runner made with Answers::every answers each request. Create, run and
// destroy on the main thread. The work must own what it touches (copies or
// shared pointers, never the widget); the answer may use the widget, since it
// runs on the main thread and never after the runner is gone.
class OffMain {
public:
    enum class Answers { newest, every };
    // `what` names the work in the report of an exception it throws.
    explicit OffMain(std::string what = "background work", Answers answers = Answers::newest);
    // Drops answers still to come and waits at most exit_wait_s for running
    // work; what is still running then finishes on its own, unanswered.
    ~OffMain();
    OffMain(const OffMain&) = delete;
    OffMain& operator=(const OffMain&) = delete;

    static constexpr double exit_wait_s = 2.0;

    // Runs work() on a worker; answer(result) follows on the main thread when
    // no newer request was made meanwhile. A throwing work is reported and
    // not answered.
    template <typename R> void run(std::function<R()> work, std::function<void(R)> answer) {
        auto result = std::make_shared<R>();
        start([work = std::move(work), result] { *result = work(); },
              [answer = std::move(answer), result] {
                  if (answer)
                      answer(std::move(*result));
              });
    }
    void run(std::function<void()> work, std::function<void()> answer = {}) {
        start(std::move(work), std::move(answer));
    }

    // Makes the answers of the requests in flight stale.
    void cancel();
    // A request is in flight: its answer has not run and was not dropped.
    bool busy() const;
    // Waits (at most `seconds`) until no work of this runner is running.
    bool wait_idle(double seconds) const;

    struct Core;

private:
    void start(std::function<void()> work, std::function<void()> answer);

    Outbox outbox_;
    std::shared_ptr<Core> core_;
};

} // namespace lumivane::common
