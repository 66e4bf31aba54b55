#!/bin/sh
# Builds the fuzz target build/fuzz/fuzz_explode: the add-on's sources, the
# stand-in host's and fuzz/fuzz_explode.cpp, compiled by clang for -m32
# with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer. The
# add-on is compiled with the flags of its own build (no exceptions, no
# runtime type data); the stand-in with the language's defaults.
# Objects are rebuilt when their source or any header is newer.
#
# COVERAGE=1 builds build/fuzz/coverage/fuzz_explode instead, with source
# coverage instrumentation and no sanitizers (fuzz/coverage.sh uses it).
set -eu
cd "$(dirname "$0")/.."
CXX=${CXX:-clang++-14}
if [ "${COVERAGE:-0}" = 1 ]; then
    out=build/fuzz/coverage
    instrument="-fsanitize=fuzzer -fprofile-instr-generate -fcoverage-mapping"
else
    out=build/fuzz
    instrument="-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all"
fi
mkdir -p "$out/obj"

common="-m32 -std=c++20 -msse2 -mfpmath=sse -g -O1 -fno-omit-frame-pointer $instrument -I."
addon_flags="-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-strict-aliasing"
# The stand-in's checks compare every guard byte of every record after each
# step; tracing those comparisons would only slow the fuzzer down, so the
# stand-in keeps edge coverage alone.
host_flags=""
[ "${COVERAGE:-0}" = 1 ] || host_flags="-fno-sanitize-coverage=trace-cmp"
addon="frame/frame.cpp frame/about.cpp explode/convert.cpp explode/reduce.cpp
    explode/explcmd.cpp settings/settings.cpp settings/persist.cpp settings/optdlg.cpp"
# the stand-in's core, its script runner and its native half, as the
# native build links them (CMakeLists.txt), without the programs' main()s
standin=
for src in standin/core/*.cpp standin/script/*.cpp standin/native/*.cpp; do
    case "$src" in
        standin/script/main.cpp | standin/native/demo.cpp) ;;
        *) standin="$standin $src" ;;
    esac
done

# the compiled dialog templates, which the stand-in's dialogs read
res="$out/explode.res"
if [ ! -e "$res" ] || [ resources/explode.rc -nt "$res" ]; then
    i686-w64-mingw32-windres -O res resources/explode.rc -o "$res"
fi
resdef="-DEXPLODE_RES_FILE=\"$(pwd)/$res\""

stale() {  # object source
    [ ! -e "$1" ] || [ "$2" -nt "$1" ] || [ fuzz/build.sh -nt "$1" ] ||
        [ -n "$(find explode frame settings host standin fuzz -name '*.h' -newer "$1" | head -n 1)" ]
}

objs=""
pids=""
for src in $addon $standin fuzz/fuzz_explode.cpp; do
    obj="$out/obj/$(echo "$src" | tr / _).o"
    objs="$objs $obj"
    stale "$obj" "$src" || continue
    case "$src" in
        standin/*) flags="$resdef $host_flags" ;;
        fuzz/*) flags="" ;;
        *) flags="$addon_flags" ;;
    esac
    # shellcheck disable=SC2086
    $CXX $common $flags -c "$src" -o "$obj.tmp" && mv "$obj.tmp" "$obj" &
    pids="$pids $!"
done
failed=0
for p in $pids; do
    wait "$p" || failed=1
done
[ "$failed" = 0 ] || { echo "fuzz build failed" >&2; exit 1; }
# shellcheck disable=SC2086
$CXX $common $objs -o "$out/fuzz_explode"
echo "built $out/fuzz_explode"
