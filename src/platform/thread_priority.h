#pragma once

// Scheduling weight of single threads, so background work such as the
// matting model yields to the threads that deliver frames.
namespace lumivane::platform {

// Lowers the calling thread's priority by `niceness` steps (0 leaves it).
// Raising it back needs privileges, so this is one-way. False when the
// system refused.
bool lower_current_thread_priority(int niceness);

// The calling thread's niceness (0 is normal), for checks.
int current_thread_niceness();

} // namespace lumivane::platform
