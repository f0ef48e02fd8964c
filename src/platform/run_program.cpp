/*
 * Finds a program and runs it without a shell, collecting its standard output under one deadline
 * that covers both reading and exit. The child writes to a pipe, which is read until it closes;
 * then the child is waited for. Past the deadline its process group is killed and the child
 * reaped. A non-zero exit code is still a result; nullopt means the program did not start, did not
 * finish in time or did not exit by itself.
 */
#include "platform/run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumivane::platform {

namespace {

bool is_executable_file(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<std::string> resolve_program(const std::string& program,
                                           const std::string& search_path) {
    if (program.empty())
        return std::nullopt;
    // A name with a slash is not searched for; a relative one is taken from the working folder.
    if (program.find('/') != std::string::npos)
        return is_executable_file(program) ? std::optional(program) : std::nullopt;
    std::size_t start = 0;
    // An end without a colon counts as the string's size, so the last entry is handled and the
    // next start lies past it: "/bin:/usr/bin" (13 characters) gives starts 0, 5 and 14.
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string::npos)
            end = search_path.size();
        std::string dir = search_path.substr(start, end - start);
        // A relative entry would make the result depend on the working folder.
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + (dir.back() == '/' ? "" : "/") + program;
            if (is_executable_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<ProgramOutput> run_program(const std::string& path,
                                         const std::vector<std::string>& args, double timeout_s) {
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
    // write end would hold off the end of output. The dup2 onto descriptor 1 clears the flag for
    // the child's own output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;
    Fd read_end{pipe_fds[0]};
    Fd write_end{pipe_fds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own process group, so a time-out also ends what it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid the group's id, which the kill by negative pid relies on.
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<std::string> argv_store;
    argv_store.reserve(args.size() + 1);
    argv_store.push_back(path);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    // These pointers lead into argv_store, which must stay unchanged until the spawn has returned.
    std::vector<char*> argv;
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(write_end.fd);
    // While the parent held a write end, the read loop would never see the end of output. The -1
    // stops the destructor from closing the same number again.
    write_end.fd = -1;
    if (rc != 0)
        return std::nullopt;

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    ProgramOutput result;
    bool timed_out = false;
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        // Less than a whole millisecond left counts as expired. This also keeps a negative value
        // from poll, which would take it as no time limit.
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd pfd{read_end.fd, POLLIN, 0};
        const int pr = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr <= 0) {
            timed_out = pr == 0;
            if (pr < 0)
                timed_out = true;
            break;
        }
        const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // end of output
        result.out.append(buf, static_cast<std::size_t>(n));
    }

    int status = 0;
    if (!timed_out) {
        // Output closed; the program may still be finishing.
        for (;;) {
            // Asked without blocking, as waitpid has no time-out: a program that closes its output
            // but keeps running is still ended at the deadline.
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid)
                break;
            if (w < 0 && errno != EINTR) {
                timed_out = true;
                break;
            }
            if (clock::now() >= deadline) {
                timed_out = true;
                break;
            }
            ::usleep(2000);
        }
    }
    if (timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // The killed child has to be collected, or it would stay as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }
    // A program ended by a signal has no exit code; its output is dropped.
    if (!WIFEXITED(status))
        return std::nullopt;
    result.exit_code = WEXITSTATUS(status);
    return result;
}

} // namespace lumivane::platform
