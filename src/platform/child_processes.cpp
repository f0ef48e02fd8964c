/*
 * Finds this process's direct children by scanning /proc, then asks them to end and reaps them.
 * The list is a snapshot, so a child started during the scan may be missed, and grandchildren are
 * not in it. Children are handled one after another, so the longest total wait grows with their
 * number.
 */
#include "platform/child_processes.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumivane::platform {

std::vector<int> child_processes() {
    std::vector<int> children;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string content;
        std::getline(stat, content);
        // Fields after the command name, which may hold spaces, in parentheses.
        const auto close = content.rfind(')');
        // A process that ended after readdir also leaves here, since its stat file yields an empty
        // line.
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        // For "12 (a b) S 77" the text after the last ')' gives state S and parent 77.
        if (std::sscanf(content.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            children.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return children;
}

void terminate_child_processes(double wait_each_s) {
    using clock = std::chrono::steady_clock;
    for (const int c : child_processes()) {
        ::kill(c, SIGTERM);
        const auto until = clock::now() + std::chrono::duration_cast<clock::duration>(
                                              std::chrono::duration<double>(wait_each_s));
        // waitpid gives 0 only while the child still runs; its pid (now reaped) or -1 ends the
        // wait at once.
        while (::waitpid(c, nullptr, WNOHANG) == 0 && clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace lumivane::platform
