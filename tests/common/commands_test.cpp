#include "common/commands.h"

#include <gtest/gtest.h>

#include <stdexcept>

using lumivane::common::CommandRegistry;

TEST(CommandRegistry, RunsByIdAndRejectsBadRegistrations) {
    CommandRegistry r;
    std::vector<std::string> log;
    r.add("toggle_freeze", [&] { log.push_back("freeze"); });
    r.add("save_settings", [&] { log.push_back("save"); });
    EXPECT_TRUE(r.has("toggle_freeze"));
    EXPECT_FALSE(r.has("toggle_flow"));
    EXPECT_TRUE(r.run("save_settings"));
    EXPECT_TRUE(r.run("toggle_freeze"));
    EXPECT_FALSE(r.run("toggle_flow")); // unknown: nothing runs
    EXPECT_EQ(log, (std::vector<std::string>{"save", "freeze"}));
    EXPECT_EQ(r.ids(), (std::vector<std::string>{"save_settings", "toggle_freeze"}));

    // A second owner, an empty id or an empty handler is a wiring fault.
    EXPECT_THROW(r.add("toggle_freeze", [] {}), std::invalid_argument);
    EXPECT_THROW(r.add("", [] {}), std::invalid_argument);
    EXPECT_THROW(r.add("x", {}), std::invalid_argument);
    EXPECT_FALSE(r.has("x"));
    r.run("toggle_freeze");
    EXPECT_EQ(log.size(), 3u); // the first handler stayed

    // A handler's error reaches the caller; a handler may add commands.
    r.add("fails", [] { throw std::runtime_error("device gone"); });
    EXPECT_THROW(r.run("fails"), std::runtime_error);
    r.add("adds", [&] { r.add("added", [&] { log.push_back("added"); }); });
    EXPECT_TRUE(r.run("adds"));
    EXPECT_TRUE(r.run("added"));
    EXPECT_EQ(log.back(), "added");
}
