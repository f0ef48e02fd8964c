/*
 * Polls the X keyboard through libX11, loaded at run time. open_key_state() loads the library and
 * opens a display connection, then hands both to the key state object, whose destructor closes
 * them. When a step fails, what was loaded is closed again and the result is null, as it is on
 * systems other than Linux.
 */
#include "platform/key_state.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

namespace lumivane::platform {

#if defined(__linux__)
namespace {

// The few Xlib entry points the poll needs, loaded at run time so the program
// runs (without global keys) where no X library is installed.
struct Xlib {
    using Display = void;
    Display* (*open_display)(const char*) = nullptr;
    int (*close_display)(Display*) = nullptr;
    int (*query_keymap)(Display*, char[32]) = nullptr;
    unsigned char (*keysym_to_keycode)(Display*, unsigned long) = nullptr;
    void* handle = nullptr;

    // On false `handle` may still be set, when the library loaded but lacks a symbol; the caller
    // has to close it.
    bool load() {
        handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        open_display = reinterpret_cast<decltype(open_display)>(dlsym(handle, "XOpenDisplay"));
        close_display = reinterpret_cast<decltype(close_display)>(dlsym(handle, "XCloseDisplay"));
        query_keymap = reinterpret_cast<decltype(query_keymap)>(dlsym(handle, "XQueryKeymap"));
        keysym_to_keycode =
            reinterpret_cast<decltype(keysym_to_keycode)>(dlsym(handle, "XKeysymToKeycode"));
        return open_display && close_display && query_keymap && keysym_to_keycode;
    }
};

class X11KeyState final : public KeyState {
public:
    X11KeyState(Xlib x, void* display) : x_(x), display_(display) {}
    ~X11KeyState() override {
        // The connection goes first: close_display points into the library that dlclose may unmap.
        x_.close_display(display_);
        dlclose(x_.handle);
    }
    bool is_down(char key) override {
        std::lock_guard lock(m_); // one request at a time on the connection
        // Latin-1 keysyms equal their character codes.
        const unsigned char code = x_.keysym_to_keycode(display_, static_cast<unsigned char>(key));
        // Keycode 0 means that no key of the current keyboard mapping gives this character.
        if (code == 0)
            return false;
        char keys[32] = {};
        if (!x_.query_keymap(display_, keys))
            throw std::runtime_error("the X server did not answer the key query");
        // One bit per keycode, lowest bit first: keycode 27 is bit 3 of byte 3.
        return (keys[code / 8] >> (code % 8)) & 1;
    }

private:
    Xlib x_;
    void* display_;
    std::mutex m_;
};

} // namespace

std::unique_ptr<KeyState> open_key_state() {
    Xlib x;
    if (!x.load()) {
        if (x.handle)
            dlclose(x.handle);
        return nullptr;
    }
    // A null name makes Xlib take the display from the DISPLAY variable.
    void* display = x.open_display(nullptr);
    if (!display) {
        dlclose(x.handle);
        return nullptr;
    }
    return std::make_unique<X11KeyState>(x, display);
}
#else
std::unique_ptr<KeyState> open_key_state() {
    return nullptr;
}
#endif

} // namespace lumivane::platform
