#!/bin/sh
# Installs what the build, the tests and the main job need on a Debian 12
# machine, as root: also on a bare one (debootstrap's minbase: no
# compiler, no make, no file). Does nothing, and costs one package query,
# when everything is there.
set -eu
# the build (make for CMake's default generator), the binary checks (file;
# objdump and nm come with binutils), the sanitizer and fuzz builds (clang,
# llvm's symbolizer and coverage tools), the DXF front end, the memory
# checks, ps for the tests of the main job, and chromium, the browser in
# which a test looks at the job's SVG picture
want="make cmake g++-multilib googletest g++-mingw-w64-i686 binutils-mingw-w64-i686 file clang-14 libclang-rt-14-dev
llvm-14 python3-ezdxf python3-matplotlib valgrind procps chromium"
if [ "${WITH_WINE:-1}" = 1 ]; then
    want="$want wine wine32:i386 xvfb xauth fonts-wine"
fi
# shellcheck disable=SC2086
installed=$(dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' $want 2>/dev/null |
            awk '/ install ok installed$/ { print $1 }')
missing=""
for p in $want; do
    case "$p" in
        *:*) name=$p ;;
        *) name=$p:* ;;
    esac
    found=no
    for i in $installed; do
        # shellcheck disable=SC2254
        case "$i" in $name) found=yes; break ;; esac
    done
    [ "$found" = yes ] || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
    echo "missing packages:$missing (run as root to install them)" >&2
    exit 1
fi
case "$missing" in
    *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
esac
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends $missing
