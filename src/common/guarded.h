#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace lumivane::common {

// Text of a caught exception in the shape of a traceback, so the crash
// monitor recognises it: header line, where it happened, type and message.
std::string traceback_text(std::string_view where, std::exception_ptr error);

// Writes traceback_text to standard error.
void report_exception(std::string_view where, std::exception_ptr error);

// Runs fn; an exception never leaves it. Used at Qt slots, timer callbacks and
// thread bodies. Returns false when fn threw.
template <typename Fn> bool guarded(std::string_view where, Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
        return true;
    } catch (...) {
        try {
            report_exception(where, std::current_exception());
        } catch (...) {
        }
        return false;
    }
}

// Wraps a callable so that calling it is guarded.
template <typename Fn> auto guard(std::string where, Fn fn) {
    return [where = std::move(where), fn = std::move(fn)](auto&&... args) mutable {
        guarded(where, [&] { fn(std::forward<decltype(args)>(args)...); });
    };
}

} // namespace lumivane::common
