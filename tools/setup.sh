#!/bin/sh
# Installs what the build and the tests need on a Debian 12 machine, as root.
# Does nothing for packages that are already there.
set -eu
want="g++-multilib cmake googletest g++-mingw-w64-i686 binutils-mingw-w64-i686 clang-14 libclang-rt-14-dev python3-ezdxf python3-matplotlib valgrind"
if [ "${WITH_WINE:-1}" = 1 ]; then
    want="$want wine wine32:i386 xvfb xauth fonts-wine"
fi
missing=""
for p in $want; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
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
