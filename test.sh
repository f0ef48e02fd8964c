#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (display tests under
# Xvfb), then the threaded tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup
jobs="$(nproc)"

echo "test.sh: building (release)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

echo "test.sh: running tests (release)"
xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --preset release -j "$jobs" --no-tests=error

echo "test.sh: building threaded tests (tsan)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target lumivane_thread_tests

echo "test.sh: running threaded tests under ThreadSanitizer"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --preset tsan -j "$jobs" --no-tests=ignore

echo "test.sh: all tests passed"
