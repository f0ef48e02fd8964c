#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <stdexcept>

// Whether a key is held down at this moment, whatever window has the focus.
namespace lumivane::platform {

class KeyState {
public:
    virtual ~KeyState() = default;
    // `key` is a printable ASCII character ('r', 'c', 'p', ...); throws
    // std::runtime_error when the state cannot be read.
    virtual bool is_down(char key) = 0;
};

// The X server's keyboard (XQueryKeymap over a connection of its own, so the
// render thread may poll it without the toolkit). Null when there is no X
// display or no X library; the caller then reads no keys.
std::unique_ptr<KeyState> open_key_state();

// Keys held by a test.
class FakeKeyState final : public KeyState {
public:
    bool is_down(char key) override {
        polls.fetch_add(1);
        if (fail)
            throw std::runtime_error("key state unavailable");
        return down_[index(key)].load();
    }
    void press(char key) { down_[index(key)] = true; }
    void release(char key) { down_[index(key)] = false; }
    std::atomic<int> polls{0};
    std::atomic<bool> fail{false};

private:
    static std::size_t index(char key) { return static_cast<unsigned char>(key) & 0x7f; }
    std::array<std::atomic<bool>, 128> down_{};
};

} // namespace lumivane::platform
