#!/bin/sh
# Runs the fuzz target over the seed corpus, then fuzzes for a bounded time
# (default 60 seconds): ./fuzz/run.sh [seconds]
#
# The seeds in fuzz/corpus are only read; inputs that reach new code go to
# build/fuzz/corpus, so a later run goes on from there. An input that
# breaks a check, crashes or trips a sanitizer is written to
# build/fuzz/artifacts/ and the run fails; replay it with
#   build/fuzz/fuzz_explode build/fuzz/artifacts/<file>
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=build/fuzz/fuzz_explode
[ -x "$bin" ] || sh fuzz/build.sh
work=build/fuzz/corpus
artifacts=build/fuzz/artifacts
mkdir -p "$work" "$artifacts"
# a log of this run's own, should another run at the same time
log=build/fuzz/run-$$.log
# shorter allocation stacks: recording them is much of the fuzzer's time
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:malloc_context_size=10}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
if [ -x /usr/bin/llvm-symbolizer-14 ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
fi

fail() {
    tail -n 40 "$log" >&2
    echo "fuzz: FAILED ($1); the input is in $artifacts/, the whole log in $log" >&2
    exit 1
}

# every seed once, as it is
"$bin" -artifact_prefix="$artifacts/" fuzz/corpus/* >"$log" 2>&1 || fail "a seed"
echo "fuzz: $(ls fuzz/corpus | wc -l) seeds pass"

# then new inputs for the given time. An input may take a while: the
# longest path with node reduction (7494 nodes) makes tens of millions of
# logged host calls under the sanitizers, 20 s on an idle core
"$bin" -max_total_time="$seconds" -timeout=120 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" fuzz/corpus >"$log" 2>&1 || fail "fuzzing"
# the log holds the inputs' bytes as text, so it is read as text whatever it holds
done_line=$(grep -a -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
runs=$(grep -a '^stat::number_of_executed_units:' "$log" | tail -n 1 | sed 's/.*: *//')
speed=$(grep -a '^stat::average_exec_per_sec:' "$log" | tail -n 1 | sed 's/.*: *//')
cov=$(echo "$done_line" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
ft=$(echo "$done_line" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
corp=$(echo "$done_line" | sed -n 's/.*corp: \([0-9]*\/[^ ]*\).*/\1/p')
echo "fuzz: $runs runs in ${seconds} s, $speed exec/s, cov: $cov ft: $ft, corpus $corp, no fault found"
rm -f "$log"
