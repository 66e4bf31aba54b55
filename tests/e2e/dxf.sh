#!/bin/sh
# The main job's tests (frontend/tests): the DXF front end end to end with
# the stand-in host, drawings made with ezdxf in, exploded DXF out and read
# back, bad inputs refused; and the job when things go wrong around it
# (test_job.py, which job.sh runs).
#   sh tests/e2e/dxf.sh [test_FILE.py | test_FILE.CLASS ...]
# runs those files or classes; without one, every file but test_job.py.
set -eu
cd "$(dirname "$0")/../.."
if [ $# -eq 0 ]; then
    for f in frontend/tests/test_*.py; do
        [ "$f" = frontend/tests/test_job.py ] || set -- "$@" "$(basename "$f")"
    done
fi
# the test modules import each other by name, as discover lets them
exec /usr/bin/python3 -c '
import sys, unittest
sys.path.insert(0, "frontend/tests")
unittest.main(module=None, argv=["dxf.sh"] + [a[:-3] if a.endswith(".py") else a for a in sys.argv[1:]])
' "$@"
