#!/bin/sh
# The real explode.dll in a real Windows loader: Wine runs qorvex.exe, the
# stand-in host built for Windows, which loads the DLL with LoadLibrary
# (the DLL's runtime start-up and DllMain run, its imports from qorvex.exe
# are bound to the program's exports), shows its dialogs with real
# controls on a virtual X display, and keeps the settings in the real
# registry of a fresh Wine prefix. The same session scripts run in the
# native stand-in host, and both must save the same drawing, byte for byte.
#
# Run from the repository root after ./tools/build.sh.
#   SCREENSHOTS_TO=<folder>   also copy the pictures of the two dialogs
#                             (explode-options.png, about-explode.png) there
#   E2E_WINE_KEEP=1           keep the run's folder (scripts, outputs, prefix)
set -eu
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
if [ -n "${SCREENSHOTS_TO:-}" ]; then
    mkdir -p "$SCREENSHOTS_TO"
    SCREENSHOTS_TO=$(cd "$SCREENSHOTS_TO" && pwd)
    export SCREENSHOTS_TO
fi
cd "$(dirname "$self")/../.."
root=$(pwd)

for tool in wine wineboot wineserver xvfb-run; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (./tools/setup.sh installs it)"; exit 1; }
done
for f in build/win/qorvex.exe build/win/explode.dll build/native/host; do
    [ -f "$f" ] || { echo "FAIL: $f is missing (./tools/build.sh builds it)"; exit 1; }
done

# Everything below runs on one virtual display, so that every Wine process
# of the run, the prefix's own included, talks to the same X server.
if [ -z "${E2E_WINE_ON_DISPLAY:-}" ]; then
    E2E_WINE_ON_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$self"
fi

started=$(date +%s)
tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix" WINEARCH=win32 WINEDEBUG=-all
# no Mono or Gecko installer, no menu entries: nothing that asks or waits
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
reported=
cleanup() {
    status=$?
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "${E2E_WINE_KEEP:-}" ]; then
        echo "wine: the run's folder is kept: $tmp"
    else
        rm -rf "$tmp"
    fi
    # a stop that fail() did not report
    [ "$status" = 0 ] || [ -n "$reported" ] || echo "FAIL: wine: stopped with exit status $status"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    reported=1
    exit 1
}

# one server for the whole run, rather than one per process
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >"$tmp/wineboot.log" 2>&1 || { cat "$tmp/wineboot.log"; fail "wineboot"; }
# Wine's own fonts (package fonts-wine), where installed, into the prefix's
# font folder: the dialogs then get the typeface their templates name, and
# the caption buttons their symbols.
if [ -d /usr/share/wine/fonts ]; then
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
fi
# Wine draws the dialogs' frames and captions itself (no window manager
# runs on the virtual display), so a picture of a dialog shows them.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || fail "wine reg add"

# qorvex.exe and explode.dll alone in their folder: nothing else that the
# loader could find for them there. The scripts and drawings sit two levels
# up from the working folder, what they save one level up.
mkdir -p "$tmp/win/bin" "$tmp/native/bin" "$tmp/data"
cp build/win/qorvex.exe build/win/explode.dll "$tmp/win/bin/"
[ "$(ls "$tmp/win/bin" | wc -l)" = 2 ] || fail "the run folder holds more than qorvex.exe and explode.dll"

# Runs a script in qorvex.exe under Wine; its output is in $tmp/win/NAME.out.
# A second argument "fails" expects the script to fail.
win_run() {
    status=0
    (cd "$tmp/win/bin" && wine ./qorvex.exe "../../data/$1.txt") >"$tmp/win/$1.out" 2>"$tmp/win/$1.err" || status=$?
    check_status "$1" "$status" "${2:-}" "$tmp/win/$1.out"
}
native_run() {
    status=0
    (cd "$tmp/native/bin" && "$root/build/native/host" "../../data/$1.txt") >"$tmp/native/$1.out" 2>&1 || status=$?
    check_status "$1" "$status" "${2:-}" "$tmp/native/$1.out"
}
check_status() {
    if [ "$3" = fails ]; then
        [ "$2" = 1 ] && return 0
        cat "$4"
        fail "$1: the script should fail, exit status $2"
    fi
    [ "$2" = 0 ] && return 0
    cat "$4"
    fail "$1: exit status $2"
}

# The stored value as `wine reg query` shows it: "REG_BINARY <hex>".
stored_value() {
    wine reg query 'HKCU\Software\Vorstal\XP\Orvane\Kerfonet (Quimbel)' /v ExplOpt 2>/dev/null | tr -d '\r' |
        awk '$1 == "ExplOpt" {print $2, $3}'
}

# -- drawings and scripts ------------------------------------------------------
cat >"$tmp/data/shapes.drw" <<'DRAWING'
# every kind of the stand-in's drawing, on three layers
line 1 0 0 0 3 1
line 2 0 -1 -1 -1 4
arc 3 walls 1 1 2 0 90
arc 4 walls 5 5 1.5 200 -135
circle 5 0 5 5 1.5
ellipse 6 walls -2 -2 3 1 0.5 0 6.28318548
ellipse 7 walls 0 8 2 0 0.25 0.5 2.5
bezier 8 0 open 4 0 0 1 2 3 2 4 0
bezier 9 0 closed 7 0 0 1 1 2 1 3 0 2 -1 1 -1 0 0
path 10 0 open 2 3 0 0 1 1 2 0
path 11 outline closed 4 4 0 0 2 0 2 2 0 2
point 12 0 1 1
text 13 notes%20layer 2 2 not a curve
line 14 0 0 0 1600 0
DRAWING
cat >"$tmp/data/two-lines.drw" <<'DRAWING'
line 1 0 0 0 10 0
line 2 0 0 1 10 1
DRAWING

cat >"$tmp/data/load-unload.txt" <<'SCRIPT'
load explode.dll
expect registered 1
expect module
imports
thread
expect registered 1
expect unregistered 0
unload
expect unregistered 1
expect same-table
# a second load in the same process registers and withdraws afresh
load explode.dll
expect registered 2
expect module
unload
expect same-table
SCRIPT

# EXPL with the default settings: by length 0.2, obsolete nodes removed
# within 0.05; the 1600 units long line needs too many nodes
cat >"$tmp/data/session-defaults.txt" <<'SCRIPT'
load explode.dll
notify 12
drawing ../../data/shapes.drw
select all
command EXPL
expect cmdends 1
expect warnings 1
expect kind 14 line
expect kind 12 point
expect kind 1 path
print
save ../session-defaults.drw
unload
SCRIPT

# EXPL with stored settings under a key of its own (host text 3053):
# 12 segments each, obsolete nodes removed within 0.01
cat >"$tmp/data/session-stored.txt" <<'SCRIPT'
hosttext 3053 Software\Vorstal\E2E
registry 0C000000 00000000 01000000 CDCC4C3E 0AD7233C
load explode.dll
notify 12
drawing ../../data/shapes.drw
select 1 2 3 4 5 6 7 8 9 10 11 12 13 14
command EXPL
expect warnings 0
expect nodes 2 2
print
save ../session-stored.drw
unload
SCRIPT

# A fresh registry: EXPLOPT shows the defaults, and OK stores them.
cat >"$tmp/data/options-defaults.txt" <<'SCRIPT'
load explode.dll
notify 12
expect registry none
answer screenshot ../explode-options.png
answer press 1
command EXPLOPT
expect closed 1
expect shows 1030 off
expect shows 1031 on
expect shows 1033 10
expect shows 1032 0.2
expect shows 1034 on
expect shows 1035 0.05
expect registry 0A0000000100000001000000CDCC4C3ECDCC4C3D
unload
SCRIPT

# Four segments, no reduction, confirmed with OK through the real controls.
cat >"$tmp/data/options-set.txt" <<'SCRIPT'
load explode.dll
notify 12
answer click 1030
answer type 1033 4
answer click 1034
answer press 1
command EXPLOPT
expect closed 1
expect registry 040000000000000000000000CDCC4C3ECDCC4C3D
unload
SCRIPT

# A new process: before notification 12 EXPL works with the defaults; from
# it on with the stored values, which the dialog shows. The dialog writes
# each control's variable as it changes, so Cancel after changing every
# control, from these settings other than the defaults, shows that the
# record stays as it was: the next EXPLOPT shows the stored values.
cat >"$tmp/data/options-used.txt" <<'SCRIPT'
load explode.dll
drawing ../../data/two-lines.drw
select 1
command EXPL
expect nodes 1 2
notify 12
select 2
command EXPL
expect nodes 2 5
answer type 1033 7
answer type 1032 0.5
answer type 1035 0.25
answer click 1031
answer click 1034
answer press 2
command EXPLOPT
expect closed 2
expect registry 040000000000000000000000CDCC4C3ECDCC4C3D
answer press 2
command EXPLOPT
expect closed 2
expect shows 1030 on
expect shows 1031 off
expect shows 1033 4
expect shows 1032 0.2
expect shows 1034 off
expect shows 1035 0.05
expect registry 040000000000000000000000CDCC4C3ECDCC4C3D
unload
SCRIPT

# From the stored settings, OK after changes commits and stores them.
cat >"$tmp/data/options-changed.txt" <<'SCRIPT'
load explode.dll
notify 12
answer type 1033 6
answer click 1031
answer press 1
command EXPLOPT
expect closed 1
expect shows 1030 on
expect shows 1033 4
expect registry 060000000100000000000000CDCC4C3ECDCC4C3D
unload
SCRIPT

# The about box, read back through the real list box: eight rows; closed
# once with OK and once with Escape.
cat >"$tmp/data/about.txt" <<'SCRIPT'
load explode.dll
answer screenshot ../about-explode.png
answer press 1
about
expect closed 1
expect rows 2004 8
expect row 2004 1 Vorstal/Quimbel XP
expect row 2004 3 " "
expect row 2004 4 Explode commands version 2.10:
expect row 2004 5 Requires Vorstal or Quimbel version 6.03 or higher
expect row 2004 6 " "
expect row 2004 7 EXPL - Explode any object into segments
expect row 2004 8 EXPLOPT - Settings for EXPL
about
expect closed 2
expect rows 2004 8
expect cmdends 0
unload
SCRIPT

# Steps that meet a control of the wrong kind fail the run.
cat >"$tmp/data/wrong-controls.txt" <<'SCRIPT'
load explode.dll
answer type 1031 5
answer click 1033
answer press 2
command EXPLOPT
unload
SCRIPT

# -- load and unload -------------------------------------------------------------
win_run load-unload
out="$tmp/win/load-unload.out"
grep -qx 'exports: none (no export table)\|exports: 0 names, [0-9]* functions' "$out" || fail "explode.dll exports names"
grep -q '^imports from qorvex.exe: [0-9]* host services, each bound' "$out" || fail "no imports from qorvex.exe"
dlls=$(sed -n 's/^imports from \([^:]*\):.*/\1/p' "$out" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
for dll in $dlls; do
    case "$dll" in
        qorvex.exe | kernel32.dll | user32.dll | msvcrt.dll) ;;
        *) fail "explode.dll imports from $dll (all: $dlls)" ;;
    esac
done
grep -qx 'modules from outside the Windows folder: qorvex.exe explode.dll' "$out" ||
    fail "modules beside the system's: $(grep '^modules from outside' "$out")"
echo "wine: explode.dll loads beside qorvex.exe alone; ModuleHandle is LoadLibrary's handle; unload withdraws the same table"

# -- EXPL, natively and under Wine ------------------------------------------------
for s in session-defaults session-stored; do
    native_run "$s"
    win_run "$s"
    cmp -s "$tmp/native/$s.drw" "$tmp/win/$s.drw" ||
        fail "$s: the drawings saved natively and under Wine differ: $(diff "$tmp/native/$s.drw" "$tmp/win/$s.drw" | head -5)"
    # the rest of the output too, but for the addresses of the module and table
    for p in native win; do
        grep -v '^loaded; module\|^table 0x\|^unloaded; table' "$tmp/$p/$s.out" >"$tmp/$p/$s.cmp"
    done
    diff "$tmp/native/$s.cmp" "$tmp/win/$s.cmp" >"$tmp/$s.diff" || { cat "$tmp/$s.diff"; fail "$s: the outputs differ"; }
done
echo "wine: EXPL saves the same drawings as the native host ($(wc -l <"$tmp/win/session-defaults.drw") entities, two settings)"

# -- EXPLOPT and the registry -----------------------------------------------------
win_run options-defaults
[ "$(stored_value)" = "REG_BINARY 0A0000000100000001000000CDCC4C3ECDCC4C3D" ] ||
    fail "after OK with the defaults, reg query shows: $(stored_value)"
win_run options-set
[ "$(stored_value)" = "REG_BINARY 040000000000000000000000CDCC4C3ECDCC4C3D" ] ||
    fail "after OK with 4 segments and no reduction, reg query shows: $(stored_value)"
wine reg query 'HKCU\Software\Vorstal' /s >"$tmp/before-cancel.reg" 2>&1
win_run options-used
wine reg query 'HKCU\Software\Vorstal' /s >"$tmp/after-cancel.reg" 2>&1
cmp -s "$tmp/before-cancel.reg" "$tmp/after-cancel.reg" || fail "Cancel changed the registry"
win_run options-changed
[ "$(stored_value)" = "REG_BINARY 060000000100000000000000CDCC4C3ECDCC4C3D" ] ||
    fail "after OK with 6 segments by length, reg query shows: $(stored_value)"
echo "wine: EXPLOPT stores REG_BINARY ExplOpt; a new process reads it on notification 12; Cancel after changes changes nothing, OK commits them"

# -- the about box and the controls' kinds -----------------------------------------
win_run about
win_run wrong-controls fails
grep -qx 'fault: IDD_DLGEXPL: the script types into 1031, which is no edit box' "$tmp/win/wrong-controls.out" &&
    grep -qx 'fault: IDD_DLGEXPL: the script clicks 1033, which is no radio button or check box' \
        "$tmp/win/wrong-controls.out" || { cat "$tmp/win/wrong-controls.out"; fail "wrong controls went unnoticed"; }
echo "wine: the about box lists eight rows; steps on controls of the wrong kind fail the run"

# -- the pictures of the dialogs ----------------------------------------------------
# Each picture must be a whole PNG (every chunk's CRC, the zlib stream's
# Adler-32, one filtered row per line) of a drawn dialog: a frame, text and
# controls give it many colours, a capture of nothing one or two.
for png in explode-options about-explode; do
    f="$tmp/win/$png.png"
    [ "$(head -c 8 "$f" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png.png is no PNG"
    if [ -x /usr/bin/python3 ]; then
        /usr/bin/python3 - "$f" <<'PYTHON' || fail "$png.png: not a whole picture of a dialog"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at, idat, size = 8, b"", None
while at < len(data):
    n, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + n]
    if zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0]:
        sys.exit("bad CRC in " + kind.decode())
    if kind == b"IHDR":
        size = struct.unpack(">II", body[:8])
    elif kind == b"IDAT":
        idat += body
    at += 12 + n
w, h = size
raw = zlib.decompress(idat)
assert len(raw) == h * (3 * w + 1), "rows do not fit the size"
colours = {raw[r * (3 * w + 1) + 1 + 3 * x:r * (3 * w + 1) + 4 + 3 * x] for r in range(h) for x in range(w)}
assert w >= 200 and h >= 150 and len(colours) >= 8, f"{w} x {h}, {len(colours)} colours"
PYTHON
    fi
    if [ -n "${SCREENSHOTS_TO:-}" ]; then
        cp "$f" "$SCREENSHOTS_TO/"
    fi
done
echo "wine: pictures of both dialogs taken${SCREENSHOTS_TO:+, copied to $SCREENSHOTS_TO}"
echo "wine: all passed in $(($(date +%s) - started)) s"
