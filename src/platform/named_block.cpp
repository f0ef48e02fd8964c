/*
 * Keeps a process-wide map from generated names to shared blocks, and a list of functions to run
 * at exit. The registry mutex guards the map and the name counter, not the blocks' contents. The
 * map holds one reference to each block, so its memory lasts until the name is unlinked and the
 * last holder has let go.
 */
#include "platform/named_block.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace lumivane::platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<NamedBlock>> blocks;
    unsigned long long next = 0;
};

Registry& registry() {
    static Registry* r = new Registry; // lives past static destruction
    return *r;
}

struct ExitHandlers {
    std::mutex mutex;
    std::vector<std::function<void()>> fns;
};

ExitHandlers& exit_handlers() {
    static ExitHandlers* h = new ExitHandlers;
    return *h;
}

void run_exit_handlers() {
    std::vector<std::function<void()>> fns;
    {
        std::lock_guard lock(exit_handlers().mutex);
        // Taken out under the lock and run without it, so a handler may itself call
        // at_process_exit() without a deadlock.
        fns.swap(exit_handlers().fns);
    }
    for (auto it = fns.rbegin(); it != fns.rend(); ++it) {
        // An exception that left an atexit function would terminate the process; swallowed here,
        // it lets the remaining handlers run.
        try {
            (*it)();
        } catch (...) {
        }
    }
}

} // namespace

std::shared_ptr<NamedBlock> create_named_block(std::size_t size) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The counter only goes up, so an unlinked name is not given out again: the third block of
    // process 4711 is lumivane_4711_2.
    std::string name = "lumivane_" + std::to_string(getpid()) + "_" + std::to_string(r.next++);
    auto block = std::make_shared<NamedBlock>(name, size);
    r.blocks.emplace(name, block);
    return block;
}

std::shared_ptr<NamedBlock> attach_named_block(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(name);
    if (it == r.blocks.end())
        throw std::runtime_error("no shared block named '" + name + "'");
    return it->second;
}

void unlink_named_block(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.blocks.erase(name);
}

bool named_block_exists(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.blocks.count(name) != 0;
}

void at_process_exit(std::function<void()> fn) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(run_exit_handlers); });
    std::lock_guard lock(exit_handlers().mutex);
    exit_handlers().fns.push_back(std::move(fn));
}

} // namespace lumivane::platform
