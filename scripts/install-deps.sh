#!/bin/bash
# Installs the Debian packages the project needs, on Debian 12 (bookworm) or
# Debian 13 (trixie).
#
#   install-deps.sh [run|suite|test]
#
# run (the default, scripts/run.sh): what building the programs and running
# them on an emulated key need. suite: that, and what building the Debian
# packages and running the CTest suites need (GoogleTest, debhelper, …).
# test (scripts/test.sh): all that, and the tiers' tool chain: clang for the
# fuzzers, QEMU and the kernel tools of the guest tier, lintian, debootstrap
# and autopkgtest for the packages tiers.
set -euo pipefail
set_name=${1:-run}
case $set_name in
  run | suite | test) ;;
  *) echo "usage: install-deps.sh [run|suite|test]" >&2; exit 2 ;;
esac

codename=$( (. /etc/os-release && echo "${VERSION_CODENAME:-}") 2>/dev/null || true)
case $codename in
  bookworm | trixie) ;;
  *) echo "install-deps: Debian 12 (bookworm) and 13 (trixie) are known; trying $codename with their names" >&2 ;;
esac

RUN_PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev fonts-arphic-uming
  libfuse3-dev fuse3 util-linux
  libssl-dev libudev-dev linux-libc-dev
  libinih-dev libsystemd-dev libavahi-client-dev
  xvfb xauth imagemagick
)
SUITE_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  x11-apps x11-utils libx11-dev libxdamage-dev
  dosfstools e2fsprogs mount openssl iproute2 systemd udev binutils
  debhelper dpkg-dev scdoc librsvg2-bin appstream desktop-file-utils
  python3-prometheus-client
  avahi-daemon dbus
)
# libclang-rt-dev follows the release's default clang (14 in bookworm, 19 in trixie).
TIER_PACKAGES=(
  git clang libclang-rt-dev
  qemu-system-x86 busybox-static kmod cpio xz-utils zstd
  lintian debootstrap autopkgtest fontconfig
)

packages=("${RUN_PACKAGES[@]}")
[[ $set_name == run ]] || packages+=("${SUITE_PACKAGES[@]}")
[[ $set_name != test ]] || packages+=("${TIER_PACKAGES[@]}")
if ! dpkg -s "${packages[@]}" >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  # Another apt may hold the lock for a while: wait for it.
  apt_get=(apt-get -o DPkg::Lock::Timeout=900)
  "${apt_get[@]}" update -qq
  "${apt_get[@]}" install -y -qq --no-install-recommends "${packages[@]}"
fi
