#pragma once

#include <exception>
#include <thread>
#include <vector>

namespace lumivane::effects {

// Runs part(i) for every i in [0, parts): part 0 on the calling thread, each
// other on a thread started for it, off OpenCV's pool (which the render thread
// uses meanwhile). Where no thread can be had, the rest run on the caller.
// Returns when every part is done, throwing then the first failed part's error.
template <class Part> void run_parts(int parts, const Part& part) {
    if (parts <= 0)
        return;
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
    auto run = [&](int i) {
        try {
            part(i);
        } catch (...) {
            errors[static_cast<std::size_t>(i)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    int started = 1;
    try {
        threads.reserve(static_cast<std::size_t>(parts - 1));
        for (; started < parts; ++started)
            threads.emplace_back(run, started);
    } catch (...) {
    }
    for (int i = started; i < parts; ++i)
        run(i);
    run(0);
    for (std::thread& t : threads)
        t.join();
    for (const auto& e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace lumivane::effects
