#!/bin/sh
# Builds the fuzz target build/fuzz/fuzz_explode: the target fuzz_explode of
# CMakeLists.txt, configured with FUZZ=sanitizers, which compiles the add-on
# with the flags and sources of its own build and the stand-in host with
# its own, by clang for -m32, with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; CMake rebuilds what changed. The folder is
# configured at every run: on a configured folder that costs a fraction of
# a second, and it completes a configuration that was stopped halfway.
#
# COVERAGE=1 builds build/fuzz/coverage/fuzz_explode instead (FUZZ=coverage:
# source coverage instrumentation, no sanitizers; fuzz/coverage.sh uses it).
set -eu
cd "$(dirname "$0")/.."
CXX=${CXX:-clang++-14}
if [ "${COVERAGE:-0}" = 1 ]; then
    out=build/fuzz/coverage
    kind=coverage
else
    out=build/fuzz
    kind=sanitizers
fi
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=Debug -DFUZZ="$kind" >/dev/null
cmake --build "$out" --target fuzz_explode -j "$(nproc 2>/dev/null || echo 2)"
echo "built $out/fuzz_explode"
