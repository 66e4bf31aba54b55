#!/bin/sh
# The DXF front end end to end with the native stand-in host: drawings made
# with ezdxf in, exploded DXF out and read back, bad inputs refused.
set -eu
cd "$(dirname "$0")/../.."
/usr/bin/python3 -m unittest discover -s frontend/tests -p 'test_*.py'
