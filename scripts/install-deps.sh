#!/bin/bash
# Installs the Debian packages the project needs to build, test and run.
set -euo pipefail
PACKAGES=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  libfuse3-dev fuse3
  xvfb xauth x11-apps x11-utils imagemagick libx11-dev libxdamage-dev
  fonts-arphic-uming
  dosfstools util-linux
  libssl-dev openssl iproute2 systemd linux-libc-dev
  qemu-system-x86 busybox-static kmod cpio xz-utils
  udev binutils
  debhelper dpkg-dev lintian debootstrap scdoc librsvg2-bin appstream desktop-file-utils
  libudev-dev
  python3-prometheus-client
)
if ! dpkg -s "${PACKAGES[@]}" >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
fi
