#!/bin/sh
# The main job: installs what is missing, builds explode.dll and both
# stand-in hosts, then runs EXPL on a DXF drawing and writes the exploded
# drawing and a before-and-after picture next to it. Without a drawing it
# first shows a short session of the add-on in the stand-in host and then
# explodes samples/sample.dxf; with one, it prints only what concerns it.
#   ./tools/main.sh [drawing.dxf] [--count N | --length L] [--reduce on|off] [--tolerance T]
#   ./tools/main.sh a.dxf b.dxf plans/ [--jobs N]   several drawings, side by side
# --quiet and --version, like a drawing, show the build only when it fails
# and leave out the session.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

# a drawing is given when an argument is neither an option nor the value
# of one that takes a value
drawing=no
takes_value=no
for arg in "$@"; do
    if [ "$takes_value" = yes ]; then
        takes_value=no
        continue
    fi
    case "$arg" in
        --count|--length|--reduce|--tolerance|--out|--png|--host|--title|--state-dir|--wineprefix|--phase-times|\
        --report|--jobs)
            takes_value=yes ;;
        --quiet|--version) drawing=yes ;;  # only what the job prints
        -*) ;;
        *) drawing=yes ;;
    esac
done

if [ "$drawing" = no ]; then
    (cd "$root" && ./tools/setup.sh && ./tools/build.sh)
else
    # the build's lines only when it fails: the printout is the drawing's
    log=$(mktemp "${TMPDIR:-/tmp}/main.build.XXXXXX")
    trap 'rm -f "$log"' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    if ! (cd "$root" && ./tools/setup.sh && ./tools/build.sh) >"$log" 2>&1; then
        cat "$log" >&2
        echo "main: the build failed (its output above)" >&2
        exit 1
    fi
    rm -f "$log"
    trap - EXIT HUP INT TERM
fi
if [ "$drawing" = no ]; then
    echo "== a session in the stand-in host: load, notification 12, EXPL, EXPLOPT, EXPL, about box, unload"
    (cd "$root/samples" && "$root/build/native/host" session.txt)
    echo
    echo "== EXPL on a DXF drawing"
fi
exec "$root/tools/main_dxf.sh" "$@"
