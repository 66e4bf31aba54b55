#!/bin/sh
# Runs every test: installs what is missing, builds both builds, runs the
# native test suite, checks the binaries, runs the test suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the end-to-end runs
# of the real DLL under Wine and of the main job (tests/e2e/*.sh).
set -eu
cd "$(dirname "$0")/.."
./tools/setup.sh
./tools/build.sh
# setup installs chromium: the browser test of the SVG picture runs, not skips
export EXPLODE_BROWSER_REQUIRED=1
jobs=$(nproc 2>/dev/null || echo 2)

echo "== native tests"
build/native/explode_tests --gtest_brief=1

echo "== binaries"
./tools/check_binaries.sh

echo "== native tests under sanitizers"
cmake -S . -B build/sanitize -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/sanitize -j "$jobs" --target explode_tests >/dev/null
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 build/sanitize/explode_tests --gtest_brief=1

for t in tests/e2e/*.sh; do
    [ -e "$t" ] || continue
    echo "== $(basename "$t" .sh)"
    sh "$t"
done
echo "all tests passed"
