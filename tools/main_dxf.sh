#!/bin/sh
# The main job: EXPL on a DXF drawing, in the stand-in host.
#
#   main.sh [drawing.dxf] [--count N | --length L] [--reduce on|off] [--tolerance T]
#
# Without a drawing it explodes samples/sample.dxf. Settings not given stay
# as stored by the last run (or EXPLOPT's defaults); settings given are set
# through the EXPLOPT dialog with OK, as a user sets them, and so stored.
# Writes NAME_expl.dxf and NAME_expl.png beside the drawing and prints a
# summary table. Runs the real explode.dll in the Windows build of the
# stand-in host under Wine when build/win/qorvex.exe exists, the native
# build otherwise. Expects setup and build to have run (tools/main.sh does).
set -eu
here=$(dirname "$0")
if [ ! -x /usr/bin/python3 ]; then
    echo "main_dxf: /usr/bin/python3 is missing: run ./tools/setup.sh" >&2
    exit 1
fi
# explode_dxf.py says which of its packages (Debian's python3-ezdxf and
# python3-matplotlib) cannot be imported, if one cannot
exec /usr/bin/python3 "$here/../frontend/explode_dxf.py" "$@"
