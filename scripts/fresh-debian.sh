#!/usr/bin/env bash
# The README's test command on a brand-new Debian 12 (not part of CI: it takes long). Builds a
# minimal bookworm root with debootstrap in a temporary folder, gives it what Chromium needs
# (proc, sys, dev, dev/pts, dev/shm) and the host's resolver configuration and certificate
# authorities (a new machine on this network would have both), clones this repository's
# HEAD into it, runs `CI=true bash .ci/run` there and prints ctest's summary. Everything is
# unmounted and removed afterwards, also on failure or interruption; the test command's output
# and ctest's own log (every suite's whole output) stay next to the root. Run as root.
set -euo pipefail
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)
mirror=http://deb.debian.org/debian

if ! command -v debootstrap >/dev/null; then
  apt-get install -y -qq --no-install-recommends debootstrap
fi

root=$(mktemp -d /var/tmp/kelto-fresh.XXXXXX)
chmod 755 "$root" # it becomes /, which every user must be able to enter
log="$root.log"
ctest_log="$root.ctest.log"

cleanup() {
  cp "$root/root/kelto-dovi/build/Testing/Temporary/LastTest.log" "$ctest_log" 2>/dev/null || true
  # Processes still running inside the root (an interrupted suite) would keep its mounts busy.
  local proc target
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && kill -9 "${proc#/proc/}" 2>/dev/null
  done
  # Ours and any debootstrap left behind, innermost first.
  for target in $(awk -v root="$root/" 'index($2, root) == 1 { print $2 }' /proc/self/mounts | sort -r); do
    umount "$target" 2>/dev/null || umount -l "$target"
  done
  if grep -q " $root/" /proc/self/mounts; then
    echo "fresh-debian.sh: something is still mounted under $root; left in place" >&2
    return
  fi
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mount_in_root() { # <target inside the root> <mount arguments...>
  mount "${@:2}" "$root$1"
  mount --make-private "$root$1"
}

echo "fresh-debian.sh: building a bookworm root in $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 ||
  { tail -20 "$log" >&2; exit 1; }
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
[ -s "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The bundle serves at once; the single certificates survive ca-certificates rebuilding it.
mkdir -p "$root/etc/ssl/certs" "$root/usr/local/share/ca-certificates"
cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"

mount_in_root /proc -t proc proc
mount_in_root /sys -t sysfs sysfs
mount_in_root /dev --bind /dev
mount_in_root /dev/pts -t devpts -o newinstance,ptmxmode=0666 devpts
mount_in_root /dev/shm -t tmpfs -o mode=1777 shm

git clone --quiet "$repo" "$root/root/kelto-dovi"
git -C "$root/root/kelto-dovi" checkout --quiet --detach "$commit"
echo "fresh-debian.sh: running the test command on $commit (log: $log)"

# Node reads only its own certificate authorities unless told of the system's. In the
# background, so that a signal reaches the traps at once.
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI=true \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
  bash -c 'cd /root/kelto-dovi && bash .ci/run' >>"$log" 2>&1 &
status=0
wait $! || status=$?

echo "fresh-debian.sh: test command exited with $status (ctest's log: $ctest_log); its closing lines:"
if grep -q 'tests passed' "$log"; then
  sed -n '/tests passed/,$p' "$log"
else
  tail -20 "$log"
fi
exit "$status"
