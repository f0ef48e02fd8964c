#pragma once

// Hand-overs that ThreadSanitizer cannot see, told to it: work passed to a thread
// pool inside a library built without it (OpenCV's parallel loops). A release on
// an address happens before every later acquire on the same address. Both do
// nothing in other builds.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace lumivane::common {

inline void tsan_release(void* sync) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(sync);
#else
    (void)sync;
#endif
}

inline void tsan_acquire(void* sync) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(sync);
#else
    (void)sync;
#endif
}

} // namespace lumivane::common
