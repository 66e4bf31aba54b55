#!/bin/sh
# Both README commands on a bare Debian 12: debootstraps a minbase chroot
# (no compiler, no make, no file) in build/bare/debian12, clones this
# checkout's last commit into it, and runs ./tools/main.sh and then
# ./tools/test.sh there as root, as CI does on a fresh machine.
#
# Run by hand, as root, with the network to a Debian mirror; the test
# command does not run it. It takes a while (the chroot, then every
# package the setup installs, then the whole test run): the output goes to
# build/bare/run.log, and the last line says how it went.
#   DEBIAN_MIRROR=<url>   the mirror (default http://deb.debian.org/debian)
#
# Everything that is mounted for the chroot lives in a mount namespace of
# this run's own and goes with it; a new run starts from a new chroot.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
base=$root/build/bare
target=$base/debian12
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" = 0 ] || { echo "debian12: run it as root" >&2; exit 1; }
if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi
if grep -q " $target/" /proc/mounts; then
    echo "debian12: something is still mounted under $target: not removing it" >&2
    exit 1
fi
rm -rf "$target"
mkdir -p "$base"
log=$base/run.log
: >"$log"
echo "debian12: debootstrap --variant=minbase bookworm (log: $log)"
debootstrap --variant=minbase bookworm "$target" "$mirror" >>"$log" 2>&1 ||
    { tail -5 "$log"; echo "debian12: FAIL: debootstrap"; exit 1; }
cp /etc/resolv.conf "$target/etc/resolv.conf"
# what minbase lacks that the project's scripts would find on the machine
for tool in make cc g++ file git; do
    if chroot "$target" sh -c "command -v $tool" >/dev/null 2>&1; then
        echo "debian12: FAIL: the chroot is not bare: it has $tool"
        exit 1
    fi
done
git clone -q --no-hardlinks "$root" "$target/root/explode"
echo "debian12: clone of $(git -C "$root" log -1 --format='%h %s' | cut -c1-60)"
started=$(date +%s)
status=0
unshare --mount --propagation private sh -c '
    set -eu
    t=$1
    mount -t proc proc "$t/proc"
    mount -t sysfs sys "$t/sys"
    mount --bind /dev "$t/dev"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$t/dev/pts"
    mount -t tmpfs shm "$t/dev/shm"
    mount -t tmpfs tmp "$t/tmp"
    exec chroot "$t" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        sh -c "cd /root/explode && ./tools/main.sh && ./tools/test.sh"
' sh "$target" >>"$log" 2>&1 || status=$?
took=$(( $(date +%s) - started ))
tail -3 "$log"
if [ "$status" = 0 ]; then
    echo "debian12: both README commands passed on a bare Debian 12 in $took s"
else
    echo "debian12: FAIL: exit status $status after $took s (see $log)"
    exit 1
fi
