#pragma once

#include <vector>

// The processes this process started and has not yet waited for.
namespace lumivane::platform {

// Process ids whose parent is this process.
std::vector<int> child_processes();

// Asks each child to end (SIGTERM) and reaps it, waiting at most
// `wait_each_s` for each; one that takes longer is left running.
void terminate_child_processes(double wait_each_s = 0.1);

} // namespace lumivane::platform
