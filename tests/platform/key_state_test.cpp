// The X key state against a real X server (Xvfb), keys pressed through XTest.
#include "platform/key_state.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

using namespace lumivane::platform;

namespace {

// A second client that holds keys down, as a user would.
struct FakeKeyboard {
    // Loaded at run time, so the test needs neither X headers nor linking to these libraries;
    // Display pointers are passed as void*.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    void* display = nullptr;
    void* (*open)(const char*) = nullptr;
    int (*close)(void*) = nullptr;
    int (*flush)(void*) = nullptr;
    int (*sync)(void*, int) = nullptr;
    unsigned char (*code)(void*, unsigned long) = nullptr;
    int (*fake)(void*, unsigned, int, unsigned long) = nullptr;

    // If a library is missing, the pointers stay null and usable() is false. A null name makes
    // XOpenDisplay use DISPLAY.
    FakeKeyboard() {
        if (!x11 || !xtst)
            return;
        open = reinterpret_cast<decltype(open)>(dlsym(x11, "XOpenDisplay"));
        close = reinterpret_cast<decltype(close)>(dlsym(x11, "XCloseDisplay"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(x11, "XFlush"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(x11, "XSync"));
        code = reinterpret_cast<decltype(code)>(dlsym(x11, "XKeysymToKeycode"));
        fake = reinterpret_cast<decltype(fake)>(dlsym(xtst, "XTestFakeKeyEvent"));
        display = open(nullptr);
    }
    ~FakeKeyboard() {
        if (display)
            close(display);
    }
    bool usable() const { return display && fake; }
    // Keysyms of Latin-1 characters equal their codes, so 'r' goes in as 0x72 and comes back as
    // the keycode XTest wants. Call only when usable().
    void key(char k, bool down) {
        fake(display, code(display, static_cast<unsigned char>(k)), down ? 1 : 0, 0);
        // Waits until the server has handled the event. Otherwise it could still sit in this
        // client's buffer when the other connection asks for the key.
        sync(display, 0);
    }
};

} // namespace

TEST(KeyState, SeesKeysHeldAnywhereOnTheDisplay) {
    auto keys = open_key_state();
    ASSERT_TRUE(keys) << "an X display is there";
    FakeKeyboard board;
    if (!board.usable())
        GTEST_SKIP() << "no XTest on this server";
    EXPECT_FALSE(keys->is_down('r'));
    board.key('r', true);
    EXPECT_TRUE(keys->is_down('r'));
    EXPECT_FALSE(keys->is_down('p')) << "only the held key";
    // Also leaves the server with no key held for later tests.
    board.key('r', false);
    EXPECT_FALSE(keys->is_down('r'));
}

TEST(KeyState, NoDisplayMeansNoKeyState) {
    const char* d = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string saved = d ? d : "";
    setenv("DISPLAY", ":9999", 1);
    EXPECT_EQ(open_key_state(), nullptr);
    setenv("DISPLAY", saved.c_str(), 1);
}
