#!/bin/sh
# The add-on under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# driven through the stand-in host: every seed, then 60 seconds of new inputs.
set -eu
cd "$(dirname "$0")/../.."
sh fuzz/build.sh
sh fuzz/run.sh 60
