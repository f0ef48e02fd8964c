/*
 * Tests memory blocks shared by name and handlers run at process exit. A second thread writes
 * through its own attachment, then the name is unlinked while the creator goes on reading its
 * memory. The exit cases run in child processes, judged by exit code and stderr.
 */
#include "platform/named_block.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace lumivane::platform;

TEST(NamedBlock, AttachedByNameFromAnotherThreadUntilUnlinked) {
    auto block = create_named_block(16);
    auto other = create_named_block(16);
    EXPECT_NE(block->name(), other->name());
    EXPECT_EQ(block->size(), 16u);

    // Only the name crosses over. join() orders the write before the read below, which therefore
    // takes no lock.
    std::thread([name = block->name()] {
        auto seen = attach_named_block(name);
        std::lock_guard lock(seen->mutex());
        seen->data()[3] = 42;
    }).join();
    EXPECT_EQ(block->data()[3], 42);

    unlink_named_block(block->name());
    EXPECT_FALSE(named_block_exists(block->name()));
    EXPECT_THROW(attach_named_block(block->name()), std::runtime_error);
    EXPECT_EQ(block->data()[3], 42) << "holders keep their memory";
    unlink_named_block(block->name()); // twice is fine
    unlink_named_block(other->name());
}

TEST(ExitHandlers, RunOnNormalExitOnlyAndInReverseOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // exit() runs them; _Exit() does not.
    EXPECT_EXIT(
        {
            at_process_exit([] { std::fputs("first\n", stderr); });
            at_process_exit([] { std::fputs("second\n", stderr); });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "second\nfirst\n");
    // The anchors make any output from the handler a failure.
    EXPECT_EXIT(
        {
            at_process_exit([] { std::fputs("ran\n", stderr); });
            std::fputs("end\n", stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^end\n$");
}
