#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (display tests under
# Xvfb), then the threaded tests again under ThreadSanitizer and the whole suite
# under AddressSanitizer with the undefined-behaviour checker. The sanitizer
# options and suppressions come with the test presets (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup
jobs="$(nproc)"
start=$SECONDS

step() {
    echo "test.sh: $1 ($((SECONDS - start)) s)"
}

run_ctest() {
    xvfb-run -a -s "-screen 0 1600x1000x24" ctest --preset "$1" -j "$jobs" --no-tests=error
}

step "building (release)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

step "running tests (release)"
run_ctest release

step "building threaded tests (tsan)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target lumivane_thread_tests

step "running threaded tests under ThreadSanitizer"
run_ctest tsan

step "building (asan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

step "running tests under AddressSanitizer"
run_ctest asan

step "all tests passed"
