#include "scripting/call_watchdog.h"

#include <Python.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace lumivane::scripting {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Call {
    unsigned long thread;
    PyObject* type;
    SteadyClock::time_point next_raise;
    bool raised = false;
};

// Made on first use and never destroyed: its thread only ever waits on its
// own condition or, for an overdue call, on the GIL, and ends with the process.
class Watchdog {
public:
    static Watchdog& get() {
        static Watchdog* w = new Watchdog;
        return *w;
    }

    unsigned long long add(unsigned long thread, PyObject* type) {
        std::lock_guard lock(m_);
        const auto id = ++next_id_;
        const auto limit = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(kScriptCallLimit));
        calls_[id] = {thread, type, SteadyClock::now() + limit};
        cv_.notify_one();
        return id;
    }

    // True when an exception was raised into the call.
    bool remove(unsigned long long id) {
        std::lock_guard lock(m_);
        const auto it = calls_.find(id);
        const bool raised = it != calls_.end() && it->second.raised;
        if (it != calls_.end())
            calls_.erase(it);
        return raised;
    }

private:
    Watchdog() : thread_([this] { run(); }) { thread_.detach(); }

    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            if (calls_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto soonest = SteadyClock::time_point::max();
            for (const auto& [id, c] : calls_)
                soonest = std::min(soonest, c.next_raise);
            if (SteadyClock::now() < soonest) {
                cv_.wait_until(lock, soonest);
                continue;
            }
            lock.unlock();
            // The caller takes this lock with the GIL held: never wait for the
            // GIL while holding it.
            const PyGILState_STATE gil = PyGILState_Ensure();
            lock.lock();
            const auto now = SteadyClock::now();
            for (auto& [id, c] : calls_) {
                if (now < c.next_raise)
                    continue;
                // Under the GIL the call is still inside the interpreter.
                PyThreadState_SetAsyncExc(c.thread, c.type);
                c.raised = true;
                c.next_raise = now + std::chrono::milliseconds(500);
            }
            lock.unlock();
            PyGILState_Release(gil);
            lock.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::map<unsigned long long, Call> calls_;
    unsigned long long next_id_ = 0;
    std::thread thread_;
};

} // namespace

ScriptCallGuard::ScriptCallGuard(void* timeout_type)
    : id_(Watchdog::get().add(PyThread_get_thread_ident(), static_cast<PyObject*>(timeout_type))) {}

ScriptCallGuard::~ScriptCallGuard() {
    // An exception raised just as the call returned would fire in the next one.
    if (Watchdog::get().remove(id_))
        PyThreadState_SetAsyncExc(PyThread_get_thread_ident(), nullptr);
}

} // namespace lumivane::scripting
