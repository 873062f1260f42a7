#!/bin/bash
# The packages installed the way a user installs them: checks them with
# lintian, installs them with apt into a fresh minimal Debian 12 root made by
# debootstrap, runs the programs there on an emulated key from the keysim
# package, checks every path their desktop entries, polkit action and udev
# rules name, and that purging them leaves no file behind.
#
#   scripts/test-packages.sh [DEB_DIR]
#
# DEB_DIR (default build-deb) holds the built packages; they are built there
# first when it has none. Work files live in build-pkgtest/ (the debootstrap
# tarball is kept there for the next run). Needs root and the network.
# apt installs without recommended packages: what the packages depend on must
# be enough for the programs to start.
set -euo pipefail
cd "$(dirname "$0")/.."
debs=$(realpath -m "${1:-build-deb}")
work=$PWD/build-pkgtest
root=$work/root
key='driver:0 id=CAFE0001 version=19 longid=seq runtime=5,1000'

[[ $(id -u) -eq 0 ]] || { echo "skip: needs root (debootstrap, chroot, mounts)"; exit 0; }
compgen -G "$debs/*.deb" >/dev/null || scripts/build-packages.sh "$debs"
mapfile -t deb_files < <(ls "$debs"/*.deb | grep -v -- '-dbgsym_')
mapfile -t packages < <(for f in "${deb_files[@]}"; do dpkg-deb -f "$f" Package; done)
mapfile -t debs_in_root < <(for f in "${deb_files[@]}"; do echo "/tmp/debs/${f##*/}"; done)

mkdir -p "$work"
# Lintian runs while the root is made (mostly waiting for the network).
lintian --fail-on error,warning --tag-display-limit 0 "$debs"/*.changes >"$work/lintian.log" 2>&1 &
lintian_pid=$!

# The Debian mirror this machine uses.
mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -oE 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n 1 | tr -d ' ')
  echo "${uri:-http://deb.debian.org/debian}"
}

in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}

mounted=()
mount_in_root() {
  mkdir -p "$2"
  mount "${@:3}" "$1" "$2"
  mounted=("$2" "${mounted[@]}")
}

# Runs as the EXIT trap, under set -e: no command here may fail.
clean_up() {
  local dir
  if [[ -n ${lintian_pid:-} ]]; then
    kill "$lintian_pid" 2>/dev/null || true
  fi
  for dir in "${mounted[@]}"; do
    umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null || true
  done
  mounted=()
}
trap clean_up EXIT

file_list() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
    -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache -o -path ./var/log \) -prune \
    -o -print | sort)
}

# Removes the root, never through a mount left behind by an earlier run.
remove_root() {
  umount -R "$root" 2>/dev/null || true
  if grep -q " $root[ /]" /proc/mounts; then
    echo "$root still has mounts; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

echo "== $(date +%T) fresh Debian 12 root"
remove_root
tarball=$work/bookworm-minbase.tgz
if [[ ! -f $tarball ]]; then
  debootstrap --variant=minbase --make-tarball="$tarball" bookworm "$work/tarball-tmp" "$(mirror)"
  rm -rf "$work/tarball-tmp"
fi
debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$root" "$(mirror)"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A throw-away root: dpkg need not sync every file.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
# Its own mount, so that keysim-run can make its mounts private inside.
mount_in_root "$root" "$root" --bind
mount_in_root proc "$root/proc" -t proc
mount_in_root sysfs "$root/sys" -t sysfs
mount_in_root /dev "$root/dev" --bind
mount_in_root /dev/pts "$root/dev/pts" --bind
mkdir -p "$root/tmp/debs" && cp "${deb_files[@]}" "$root/tmp/debs/"
cp scripts/packages/check-installed.sh "$root/tmp/check-installed.sh"

echo "== $(date +%T) install (${packages[*]}) with what they depend on"
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends "${debs_in_root[@]}"
# The file list without ours, their dependencies staying.
in_root dpkg --purge "${packages[@]}"
file_list >"$work/files-before"
in_root apt-get install -y -qq --no-install-recommends "${debs_in_root[@]}"

echo "== $(date +%T) lintian"
lintian_status=0
wait "$lintian_pid" || lintian_status=$?
lintian_pid=
cat "$work/lintian.log"
[[ $lintian_status -eq 0 ]] || { echo "lintian found errors or warnings"; exit 1; }

echo "== $(date +%T) installed paths"
in_root bash /tmp/check-installed.sh "${packages[@]}"

echo "== $(date +%T) the programs on an emulated key"
in_root keysim-run --key "$key" -- keylib-demo | tee "$work/demo.out"
grep -q 'ID: CAFE0001' "$work/demo.out"
in_root keysim-run --key "$key" -- lockctl list | tee "$work/lockctl.out"
grep -q 'CAFE0001' "$work/lockctl.out"
# Each window program starts and keeps running (the offscreen platform needs no display).
for program in lockprep lockinfo driveflag; do
  status=0
  in_root keysim-run --key "$key" -- env QT_QPA_PLATFORM=offscreen timeout 3 "$program" || status=$?
  [[ $status -eq 124 ]] || { echo "$program ended by itself (status $status)"; exit 1; }
done

echo "== $(date +%T) purge leaves nothing behind"
in_root apt-get purge -y -qq "${packages[@]}"
file_list >"$work/files-after"
if ! diff -u "$work/files-before" "$work/files-after"; then
  echo "purging left the files above (+) behind, or took others (-)"
  exit 1
fi
clean_up
remove_root
echo "packages pass: ${packages[*]}"
