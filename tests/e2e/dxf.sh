#!/bin/sh
# The DXF front end end to end with the native stand-in host: drawings made
# with ezdxf in, exploded DXF out and read back, bad inputs refused.
#   sh tests/e2e/dxf.sh [test_FILE.py]   one file of frontend/tests, or all
set -eu
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 -m unittest discover -s frontend/tests -p "${1:-test_*.py}"
