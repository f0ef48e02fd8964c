// The exit's cleanup of the processes this one started.
#include "platform/child_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Returns the pid without waiting, so the caller must end and reap the process.
int spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // posix_spawn takes mutable char pointers. They point into this copy's buffers, so it must
    // stay alive and unchanged until the call returns.
    std::vector<std::string> store = args;
    for (auto& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

} // namespace

TEST(ChildProcesses, ListedThenTerminatedAndReaped) {
    const int a = spawn({"/bin/sleep", "30"});
    // One that ignores SIGTERM: left running after the bounded wait.
    const int stubborn = spawn({"/bin/sh", "-c", "trap '' TERM; sleep 30"});
    ::usleep(200000); // the shell sets its trap
    auto kids = lumivane::platform::child_processes();
    EXPECT_NE(std::find(kids.begin(), kids.end(), a), kids.end());
    EXPECT_NE(std::find(kids.begin(), kids.end(), stubborn), kids.end());

    // The plain sleep dies of SIGTERM at once, while the shell ignores it and outlasts the short
    // wait.
    lumivane::platform::terminate_child_processes(0.1);
    kids = lumivane::platform::child_processes();
    EXPECT_EQ(std::find(kids.begin(), kids.end(), a), kids.end()) << "ended and reaped";
    // Still a running child, so the test has to kill and reap it itself; SIGKILL cannot be
    // trapped.
    EXPECT_NE(std::find(kids.begin(), kids.end(), stubborn), kids.end());
    ::kill(stubborn, SIGKILL);
    ::waitpid(stubborn, nullptr, 0);
}
