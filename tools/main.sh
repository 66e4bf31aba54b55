#!/bin/sh
# The main job: installs what is missing, builds explode.dll and the native
# stand-in host, then shows the add-on at work in the stand-in host.
set -eu
cd "$(dirname "$0")/.."
./tools/setup.sh
./tools/build.sh
echo "explode.dll: $(ls -l build/win/explode.dll | awk '{print $5}') bytes, $(file -b build/win/explode.dll 2>/dev/null || echo PE DLL)"
build/native/demo "$@"
