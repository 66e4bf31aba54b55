#!/bin/sh
# The add-on under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# driven through the stand-in host: every seed, then 60 seconds of new inputs.
# Then the main job's reading and writing path over mutated public drawings
# (tests/e2e/fuzz_dxf.py): a fixed seed, at most 1 500 mutants or 50 s.
set -eu
cd "$(dirname "$0")/../.."
sh fuzz/build.sh
sh fuzz/run.sh 60
/usr/bin/python3 tests/e2e/fuzz_dxf.py 50 --seed 19 --runs 1500
