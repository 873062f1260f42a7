#!/bin/bash
# Builds the Debian packages with dpkg-buildpackage from a copy of the source
# tree in DIR (default build-deb), so that the tree itself stays clean; the
# .deb files land in DIR. The build keeps its objects and tests in
# DIR/src/obj-<triplet> (CTest runs there).
#
#   scripts/build-packages.sh [DIR]
#
# DEB_BUILD_OPTIONS and DEB_BUILD_PROFILES pass through (nocheck: don't run
# the tests while building).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$out/src"
# A fresh copy of the sources; the objects of an earlier build stay, so that
# a second build only compiles what changed.
find "$out/src" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
tar --exclude='./build*' --exclude=./.git --exclude='./obj-*' --exclude=./lockinfo-screenshot.png \
  -cf - . | tar -C "$out/src" -xf -
cd "$out/src"
dpkg-buildpackage -b -us -uc --no-pre-clean -j"$(nproc)"
