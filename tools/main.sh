#!/bin/sh
# The main job: installs what is missing, builds explode.dll and both
# stand-in hosts, shows a short session of the add-on in the stand-in host,
# then runs EXPL on a DXF drawing (samples/sample.dxf by default) and writes
# the exploded drawing and a before-and-after picture next to it.
#   ./tools/main.sh [drawing.dxf] [--count N | --length L] [--reduce on|off] [--tolerance T]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && ./tools/setup.sh && ./tools/build.sh)
echo "== a session in the stand-in host: load, notification 12, EXPL, EXPLOPT, EXPL, about box, unload"
(cd "$root/samples" && "$root/build/native/host" session.txt)
echo
echo "== EXPL on a DXF drawing"
exec "$root/tools/main_dxf.sh" "$@"
