#pragma once

// Interrupts a call into a script that runs too long: after the limit the
// calling thread gets an exception raised in it asynchronously, again every
// half second until the call returns (a script may catch the first). A loop
// in compiled code that never returns to the interpreter is not reached.
// Internal to the scripting folder: callers hold the GIL.
namespace lumivane::scripting {

inline constexpr double kScriptCallLimit = 2.0; // seconds

// One call into a script, timed from construction. Construct and destroy it
// with the GIL held; `timeout_type` is the exception type raised (a new
// reference is not taken: it must live as long as the interpreter).
class ScriptCallGuard {
public:
    explicit ScriptCallGuard(void* timeout_type);
    ~ScriptCallGuard();
    ScriptCallGuard(const ScriptCallGuard&) = delete;
    ScriptCallGuard& operator=(const ScriptCallGuard&) = delete;

private:
    unsigned long long id_;
};

} // namespace lumivane::scripting
