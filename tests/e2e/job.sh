#!/bin/sh
# The main job when things go wrong around it (frontend/tests/test_job.py):
# stopped at each stage, four at once, a host that is killed or hangs,
# outputs that cannot be written, odd paths and stored values; natively,
# and under Wine where the Windows build is there.
#   sh tests/e2e/job.sh [test_job.CLASS ...]   those cases, or all
set -eu
[ $# -gt 0 ] || set -- test_job
exec sh "$(dirname "$0")/dxf.sh" "$@"
