#include "platform/thread_priority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumivane::platform {

namespace {

// On Linux a thread's niceness is its own: PRIO_PROCESS with a thread id
// changes that thread only.
id_t current_thread_id() {
    return static_cast<id_t>(syscall(SYS_gettid));
}

} // namespace

int current_thread_niceness() {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, current_thread_id());
    return errno == 0 ? n : 0;
}

bool lower_current_thread_priority(int niceness) {
    if (niceness <= 0)
        return true;
    const int target = current_thread_niceness() + niceness;
    return setpriority(PRIO_PROCESS, current_thread_id(), target > 19 ? 19 : target) == 0;
}

} // namespace lumivane::platform
