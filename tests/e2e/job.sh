#!/bin/sh
# The main job when things go wrong around it (tests/e2e/job_test.py):
# stopped at each stage, four at once, a host that is killed or hangs,
# outputs that cannot be written, odd paths and stored values; natively,
# and under Wine where the Windows build is there.
#   sh tests/e2e/job.sh [job_test.CLASS ...]   those cases, or all
set -eu
cd "$(dirname "$0")"
[ $# -gt 0 ] || set -- job_test
exec /usr/bin/python3 -m unittest "$@"
