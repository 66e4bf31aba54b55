#!/bin/sh
# Runs every test: installs what is missing, builds both builds, runs the
# native test suite and checks the binaries; then, side by side on the
# machine's cores, the test suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer and the end-to-end runs of the real DLL under
# Wine and of the main job (tests/e2e/*.sh, the main job's test files and
# the classes of its longest, frontend/tests/test_job.py, each a part of its
# own) and the benchmarks' smoke tests (bench/test_*.py). Each part's output is
# kept apart and printed whole once every part has ended, in a fixed order;
# the last line says whether all passed, or names the parts that failed.
#   EXPLODE_TEST_JOBS=<n>   how many parts run at once (default: the cores)
set -eu
cd "$(dirname "$0")/.."

# one part, run by the dispatcher below: its output to its own log, its
# exit status and time beside it
if [ "${1:-}" = --part ]; then
    name=$2
    log=$EXPLODE_TEST_LOGS/$(echo "$name" | tr '/: ' '___')
    started=$(date +%s)
    status=0
    case "$name" in
        sanitizers)
            {
                cmake -S . -B build/sanitize -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
                cmake --build build/sanitize -j "$EXPLODE_TEST_BUILD_JOBS" --target explode_tests >/dev/null &&
                ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 build/sanitize/explode_tests --gtest_brief=1
            } >"$log" 2>&1 || status=$?
            ;;
        dxf:*) sh tests/e2e/dxf.sh "${name#dxf:}" >"$log" 2>&1 || status=$? ;;
        job:*) sh tests/e2e/job.sh "${name#job:}" >"$log" 2>&1 || status=$? ;;
        bench) /usr/bin/python3 -m unittest discover -s bench -p 'test_*.py' >"$log" 2>&1 || status=$? ;;
        *) sh "tests/e2e/$name.sh" >"$log" 2>&1 || status=$? ;;
    esac
    echo "$status $(( $(date +%s) - started ))" >"$log.status"
    exit 0
fi

./tools/setup.sh
./tools/build.sh
# setup installs chromium: the browser test of the SVG picture runs, not skips
export EXPLODE_BROWSER_REQUIRED=1
jobs=$(nproc 2>/dev/null || echo 2)

echo "== native tests"
build/native/explode_tests --gtest_brief=1

echo "== binaries"
./tools/check_binaries.sh

# The parts, the longest first so that they overlap best. The main job's
# tests are split by file, and the longest file, test_job.py, by class.
job_classes=$(cd frontend/tests && /usr/bin/python3 -c '
import unittest, test_job
for suite in unittest.defaultTestLoader.loadTestsFromModule(test_job):
    for case in suite:
        print(type(case).__name__)
        break')
parts="sanitizers"
for c in $job_classes; do parts="$parts job:test_job.$c"; done
for f in frontend/tests/test_*.py; do
    [ "$f" = frontend/tests/test_job.py ] || parts="$parts dxf:$(basename "$f")"
done
parts="$parts bench"
for t in tests/e2e/*.sh; do
    case "$(basename "$t" .sh)" in dxf | job) ;; *) parts="$parts $(basename "$t" .sh)" ;; esac
done

EXPLODE_TEST_LOGS=$(mktemp -d "${TMPDIR:-/tmp}/explode_tests.XXXXXX")
export EXPLODE_TEST_LOGS
trap 'rm -rf "$EXPLODE_TEST_LOGS"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# the sanitizer build shares the cores with the parts running beside it
EXPLODE_TEST_BUILD_JOBS=$(( jobs > 4 ? jobs / 2 : 2 ))
export EXPLODE_TEST_BUILD_JOBS
at_once=${EXPLODE_TEST_JOBS:-$jobs}
echo "== $(echo "$parts" | wc -w) parts, $at_once at once"
# shellcheck disable=SC2086
printf '%s\n' $parts | xargs -P "$at_once" -n 1 sh "$0" --part

failed=""
for name in $parts; do
    log=$EXPLODE_TEST_LOGS/$(echo "$name" | tr '/: ' '___')
    if [ -f "$log.status" ]; then
        read -r status took <"$log.status"
    else
        status="not run" took=0
    fi
    echo "== $name ($took s)"
    cat "$log" 2>/dev/null || true
    [ "$status" = 0 ] || failed="$failed $name"
done
if [ -n "$failed" ]; then
    echo "FAILED:$failed"
    exit 1
fi
echo "all tests passed"
