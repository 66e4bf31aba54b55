#!/bin/sh
# Source coverage of the add-on's code reached by the fuzz corpus: the seeds
# in fuzz/corpus and whatever fuzz/run.sh has added in build/fuzz/corpus.
# Prints llvm-cov's report for the add-on's files; the line-by-line view is
# written to build/fuzz/coverage/addon.txt.
set -eu
cd "$(dirname "$0")/.."
COVERAGE=1 sh fuzz/build.sh >/dev/null
dir=build/fuzz/coverage
bin=$dir/fuzz_explode
rm -f "$dir"/*.profraw
mkdir -p build/fuzz/corpus
LLVM_PROFILE_FILE="$dir/run-%p.profraw" "$bin" -runs=0 build/fuzz/corpus fuzz/corpus >"$dir/run.log" 2>&1 || {
    tail -n 20 "$dir/run.log" >&2
    exit 1
}
llvm-profdata-14 merge -sparse "$dir"/*.profraw -o "$dir/fuzz.profdata"
# the add-on's folders: its sources and the inline code of its headers
files="frame explode settings"
# shellcheck disable=SC2086
llvm-cov-14 report "$bin" -instr-profile="$dir/fuzz.profdata" $files
# shellcheck disable=SC2086
llvm-cov-14 show "$bin" -instr-profile="$dir/fuzz.profdata" $files >"$dir/addon.txt"
echo "line by line: $dir/addon.txt"
