#!/bin/sh
# The main job: installs what is missing, builds explode.dll and both
# stand-in hosts, shows a short session of the add-on in the stand-in host,
# then runs EXPL on a DXF drawing (samples/sample.dxf by default) and writes
# the exploded drawing and a before-and-after picture next to it.
#   ./tools/main.sh [drawing.dxf] [--count N | --length L] [--reduce on|off] [--tolerance T]
#   ./tools/main.sh a.dxf b.dxf plans/ [--jobs N]   several drawings, side by side
# With --quiet (or --version) the setup's and build's output is shown only
# when they fail, and the session is left out: only errors and the job's
# final line are printed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
quiet=no
for a in "$@"; do
    case "$a" in --quiet|--version) quiet=yes ;; esac
done
if [ "$quiet" = yes ]; then
    log=$(mktemp "${TMPDIR:-/tmp}/main.sh.XXXXXX")
    trap 'rm -f "$log"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    if ! (cd "$root" && ./tools/setup.sh && ./tools/build.sh) >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
    rm -f "$log"
    trap - EXIT INT TERM HUP
else
    (cd "$root" && ./tools/setup.sh && ./tools/build.sh)
    echo "== a session in the stand-in host: load, notification 12, EXPL, EXPLOPT, EXPL, about box, unload"
    (cd "$root/samples" && "$root/build/native/host" session.txt)
    echo
    echo "== EXPL on a DXF drawing"
fi
exec "$root/tools/main_dxf.sh" "$@"
