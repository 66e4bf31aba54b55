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
# The drawings and scripts of the run, from tests/e2e/wine/:
#   session-defaults.txt: EXPL with the default settings: by length 0.2, obsolete nodes removed
#                         within 0.05; the 1600 units long line needs too many nodes
#   session-stored.txt: EXPL with stored settings under a key of its own (host text 3053):
#                       12 segments each, obsolete nodes removed within 0.01
#   options-defaults.txt: A fresh registry: EXPLOPT shows the defaults, and OK stores them.
#   options-set.txt: Four segments, no reduction, confirmed with OK through the real controls.
#   options-used.txt: A new process: before notification 12 EXPL works with the defaults; from
#                     it on with the stored values, which the dialog shows. The dialog writes
#                     each control's variable as it changes, so Cancel after changing every
#                     control, from these settings other than the defaults, shows that the
#                     record stays as it was: the next EXPLOPT shows the stored values.
#   options-changed.txt: From the stored settings, OK after changes commits and stores them.
#   about.txt: The about box, read back through the real list box: eight rows; closed
#              once with OK and once with Escape.
#   wrong-controls.txt: Steps that meet a control of the wrong kind fail the run.
# and edit-texts.txt, written below from its table.
cp "$root"/tests/e2e/wine/* "$tmp/data/"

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
# fault lines, in their documented form "fault: <text>" (docs/host-lines.md)
grep -qx 'fault: IDD_DLGEXPL: the script types into 1031, which is no edit box' "$tmp/win/wrong-controls.out" &&
    grep -qx 'fault: IDD_DLGEXPL: the script clicks 1033, which is no radio button or check box' \
        "$tmp/win/wrong-controls.out" || { cat "$tmp/win/wrong-controls.out"; fail "wrong controls went unnoticed"; }
echo "wine: the about box lists eight rows; steps on controls of the wrong kind fail the run"

# -- the numbers of edit boxes ------------------------------------------------------
# One table of edit texts through the dialog's integer edit (1033) and real
# edit (1032), in both programs: each text is typed after a sentinel (7,
# 0.25), so a text that gives no number leaves the sentinel, which OK
# reports as a fault; the next dialog, cancelled, shows what was committed.
# A text in double quotes keeps its blanks.
: >"$tmp/edit-texts.faults"
{
    # without notification 12 both programs start from the defaults, not
    # from what the earlier scripts stored
    echo "load explode.dll"
    while IFS='|' read -r text count length; do
        printf 'answer type 1033 7\nanswer type 1033 %s\n' "$text"
        printf 'answer type 1032 0.25\nanswer type 1032 %s\n' "$text"
        printf 'answer press 1\ncommand EXPLOPT\nanswer press 2\ncommand EXPLOPT\n'
        printf 'expect shows 1033 %s\nexpect shows 1032 %s\n' "$count" "$length"
        plain=${text#\"}
        plain=${plain%\"}
        [ "$count" != 7 ] || echo "fault: IDD_DLGEXPL: edit 1033 holds \"$plain\", no 32-bit integer" >>"$tmp/edit-texts.faults"
        [ "$length" != 0.25 ] || echo "fault: IDD_DLGEXPL: edit 1032 holds \"$plain\", no real" >>"$tmp/edit-texts.faults"
    done <<'TABLE'
+1|1|1
0x10|7|0.25
3.5e38|7|0.25
nan|7|nan
-inf|7|-inf
""|7|0.25
" 5"|5|5
-0|0|-0
2.5|7|2.5
1e-40|7|1e-40
1e-50|7|0.25
2147483648|7|2.1474836e+09
TABLE
    echo "unload"
} >"$tmp/data/edit-texts.txt"
native_run edit-texts fails
win_run edit-texts fails
for p in native win; do
    out="$tmp/$p/edit-texts.out"
    # the run went to its end: only the faults failed it, no expectation
    # (the last line, "error: <script>: <n> faults", and the fault lines
    # are of the forms docs/host-lines.md gives)
    tail -n 1 "$out" | grep -qx "error: ../../data/edit-texts.txt: $(wc -l <"$tmp/edit-texts.faults") faults" ||
        { cat "$out"; fail "edit texts ($p): $(grep '^error:' "$out")"; }
    grep '^fault:' "$out" | cmp -s - "$tmp/edit-texts.faults" ||
        { grep '^fault:' "$out" | diff "$tmp/edit-texts.faults" -; fail "edit texts ($p): other faults"; }
    grep -v '^loaded; module\|^table 0x\|^unloaded; table' "$out" >"$tmp/$p/edit-texts.cmp"
done
diff "$tmp/native/edit-texts.cmp" "$tmp/win/edit-texts.cmp" >"$tmp/edit-texts.diff" ||
    { cat "$tmp/edit-texts.diff"; fail "edit texts: the outputs differ"; }
echo "wine: $(grep -c '^> command EXPLOPT' "$tmp/win/edit-texts.out") dialogs read the table of edit texts as the native host does"

# -- the lines programs read --------------------------------------------------------
# Every line of a kind that programs read (docs/host-lines.md) has its
# documented form in both programs' printouts; the scripts under Wine
# print every kind, so that each form is checked there.
/usr/bin/python3 "$root/frontend/dxf/hostlines.py" "$tmp"/native/*.out >"$tmp/lines.txt" &&
    /usr/bin/python3 "$root/frontend/dxf/hostlines.py" --every-kind "$tmp"/win/*.out >>"$tmp/lines.txt" ||
    { cat "$tmp/lines.txt"; fail "lines of the host's printout lack their documented form"; }
echo "wine: the lines programs read have their documented forms, natively and under Wine ($(cat "$tmp"/native/*.out "$tmp"/win/*.out | wc -l) lines)"

# -- the pictures of the dialogs ----------------------------------------------------
# Each picture must be a whole PNG (every chunk's CRC, the zlib stream's
# Adler-32, one filtered row per line) of a drawn dialog: a frame, text and
# controls give it many colours, a capture of nothing one or two.
for png in explode-options about-explode; do
    f="$tmp/win/$png.png"
    [ "$(head -c 8 "$f" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png.png is no PNG"
    if [ -x /usr/bin/python3 ]; then
        /usr/bin/python3 "$root/tests/e2e/check_png.py" "$f" || fail "$png.png: not a whole picture of a dialog"
    fi
    if [ -n "${SCREENSHOTS_TO:-}" ]; then
        cp "$f" "$SCREENSHOTS_TO/"
    fi
done
echo "wine: pictures of both dialogs taken${SCREENSHOTS_TO:+, copied to $SCREENSHOTS_TO}"
echo "wine: all passed in $(($(date +%s) - started)) s"
