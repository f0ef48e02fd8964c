#include "tracking/side_thread.h"

namespace lumivane::tracking {

SideThread::SideThread() : thread_([this] { loop(); }) {}

SideThread::~SideThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SideThread::loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return busy_ || stopping_; });
        if (stopping_)
            return;
        const std::function<void()>* task = task_;
        lock.unlock();
        std::exception_ptr error;
        try {
            (*task)();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        error_ = error;
        busy_ = false;
        task_ = nullptr;
        done_.notify_one();
    }
}

void SideThread::operator()(const std::function<void()>& there, const std::function<void()>& here) {
    {
        std::lock_guard lock(mutex_);
        task_ = &there;
        error_ = nullptr;
        busy_ = true;
    }
    wake_.notify_one();
    std::exception_ptr mine;
    try {
        if (here)
            here();
    } catch (...) {
        mine = std::current_exception();
    }
    std::exception_ptr theirs;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
        theirs = error_;
    }
    if (mine)
        std::rethrow_exception(mine);
    if (theirs)
        std::rethrow_exception(theirs);
}

} // namespace lumivane::tracking
