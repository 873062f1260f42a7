#!/bin/bash
# The tier of another Debian release (Debian 13 trixie on a Debian 12
# machine, bookworm on a trixie one): in a fresh minimal root of that release
# made by debootstrap, installs what building and the test suites need
# (scripts/install-deps.sh suite), builds the Debian packages
# (scripts/build-packages.sh, tests built), runs the plain test suite with
# CTest and checks the packages with that release's lintian; then checks the
# packages in a second fresh root of the release (scripts/test-packages.sh:
# upgrade, autopkgtest, remove, purge).
#
#   scripts/test-release.sh [RELEASE]   (default trixie)
#
# Work files live in build-RELEASE/; the debootstrap tarball in
# KEYTOOLS_DEBOOTSTRAP_CACHE when set, else there. Needs root and the network.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-root.sh
release=${1:-trixie}
work=$PWD/build-$release
root=$work/root
cache=${KEYTOOLS_DEBOOTSTRAP_CACHE:-$work}
[[ $(id -u) -eq 0 ]] || { echo "skip: needs root (debootstrap, chroot, mounts)"; exit 0; }
trap 'unmount_root "$root"' EXIT
step() { echo "== $(date +%T) $*"; }

step "fresh Debian $release root for building"
make_root "$release" "$root" "$cache"
mkdir -p "$root/build/keytools"
tar --exclude='./build*' --exclude=./.git --exclude='./obj-*' --exclude=./lockinfo-screenshot.png \
  -cf - . | tar -C "$root/build/keytools" -xf -

step "what building and the test suites need, and lintian"
in_root "$root" /build/keytools/scripts/install-deps.sh suite
in_root "$root" apt-get install -y -qq --no-install-recommends lintian

step "build the packages"
in_root "$root" env DEB_BUILD_OPTIONS=nocheck /build/keytools/scripts/build-packages.sh /build/deb

step "the plain test suite"
triplet=$(in_root "$root" dpkg-architecture -qDEB_HOST_GNU_TYPE)
in_root "$root" ctest --test-dir "/build/deb/src/obj-$triplet" --output-on-failure -j1

step "lintian ($release's)"
in_root "$root" sh -c 'lintian --fail-on error,warning --tag-display-limit 0 /build/deb/*.changes'

step "the packages in a second fresh root"
rm -rf "$work/deb"
mkdir -p "$work/deb/src"
cp "$root"/build/deb/*.deb "$root"/build/deb/*.changes "$work/deb/"
tar -C "$root/build/deb/src" --exclude='./obj-*' -cf - . | tar -C "$work/deb/src" -xf -
unmount_root "$root"
remove_root "$root"
scripts/test-packages.sh --release "$release" --no-lintian "$work/deb"
