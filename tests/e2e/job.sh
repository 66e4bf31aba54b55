#!/bin/sh
# The main job when things go wrong around it (tests/e2e/job_test.py):
# stopped at each stage, four at once, a host that is killed or hangs,
# outputs that cannot be written, odd paths and stored values; natively,
# and under Wine where the Windows build is there.
set -eu
cd "$(dirname "$0")"
exec /usr/bin/python3 -m unittest job_test
