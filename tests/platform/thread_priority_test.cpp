/*
 * Checks that lowering priority affects only the calling thread and stops at niceness 19. The
 * changes run on worker threads, since an unprivileged thread usually cannot undo them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/thread_priority.h"

namespace lumivane::platform {
namespace {

TEST(ThreadPriority, LoweringOneThreadLeavesTheOthersAlone) {
    const int base = current_thread_niceness();
    // Leaves room for the step of 3 below the ceiling: 15 becomes 18.
    if (base > 15)
        GTEST_SKIP() << "the tests already run at the lowest priority";
    int seen = -100, after_zero = -100;
    bool lowered = false;
    std::thread worker([&] {
        // The comma runs the call first, then reads the niceness; lowering by 0 must change
        // nothing.
        after_zero = (lower_current_thread_priority(0), current_thread_niceness());
        lowered = lower_current_thread_priority(3);
        seen = current_thread_niceness();
    });
    worker.join();
    EXPECT_EQ(after_zero, base);
    EXPECT_TRUE(lowered);
    EXPECT_EQ(seen, base + 3);
    EXPECT_EQ(current_thread_niceness(), base);
}

TEST(ThreadPriority, StopsAtTheLowestPriority) {
    std::thread worker([] {
        EXPECT_TRUE(lower_current_thread_priority(40));
        EXPECT_EQ(current_thread_niceness(), 19);
    });
    worker.join();
}

} // namespace
} // namespace lumivane::platform
