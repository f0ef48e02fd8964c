#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A memory block registered under a generated name, attached by that name from
// another thread. Both ends live in this process, so nothing is left in
// /dev/shm when the program ends at once.
namespace lumivane::platform {

class NamedBlock {
public:
    NamedBlock(std::string name, std::size_t size) : name_(std::move(name)), bytes_(size) {}
    const std::string& name() const { return name_; }
    std::size_t size() const { return bytes_.size(); }
    unsigned char* data() { return bytes_.data(); }
    // Writers and readers of the block's contents hold this while they copy.
    std::mutex& mutex() { return mutex_; }

private:
    std::string name_;
    std::vector<unsigned char> bytes_;
    std::mutex mutex_;
};

// A new block of `size` bytes (zeroed) under a name no other block has had in
// this process.
std::shared_ptr<NamedBlock> create_named_block(std::size_t size);
// The block registered under `name`. Throws std::runtime_error when there is none.
std::shared_ptr<NamedBlock> attach_named_block(const std::string& name);
// Removes the name; holders of the block keep their memory until they let go.
// Unlinking a name that is gone is a no-op.
void unlink_named_block(const std::string& name);
bool named_block_exists(const std::string& name);

// Runs fn when the process ends normally (exit, return from main), not on an
// immediate end (_Exit). Handlers run in reverse order of registration.
void at_process_exit(std::function<void()> fn);

} // namespace lumivane::platform
