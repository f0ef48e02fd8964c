#pragma once

#include <functional>
#include <string>

class QObject;

namespace lumivane::common {

// Runs fn on the thread of `context` (the main thread for widgets), from any
// thread, after the event loop has done what is pending; the call is guarded.
// A null context means the application object.
void post_to_main(std::function<void()> fn, QObject* context = nullptr);

// Like post_to_main, with a delay in milliseconds. Equal delays run in the
// order they were scheduled.
void post_to_main_after(int ms, std::function<void()> fn, QObject* context = nullptr);

} // namespace lumivane::common
