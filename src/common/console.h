#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumivane::common {

// One line on standard output (a line break is added), whole even when
// several threads print at once.
void console_line(std::string_view text);

// Text for standard error, as tracebacks are written. Goes through the
// installed hook (the crash capture) when there is one, else straight to fd 2.
void write_stderr(std::string_view text);
// Straight to fd 2, past the hook: what the hook itself passes the text on to.
void write_fd2(std::string_view text);
using StderrHook = std::function<void(std::string_view)>;
void set_stderr_hook(StderrHook hook);

// Prints a line at most once per interval; repeats inside the interval are
// counted and the count is shown on the next line that gets through.
class ThrottledLine {
public:
    explicit ThrottledLine(double interval_s = 1.0) : interval_(interval_s) {}
    // Returns true when the line was printed.
    bool print(const std::string& text, double now_s);

private:
    double interval_;
    double last_ = -1e300;
    std::string last_text_;
    int suppressed_ = 0;
};

} // namespace lumivane::common
