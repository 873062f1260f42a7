#!/bin/bash
# Builds the Debian packages with dpkg-buildpackage from a copy of the source
# tree in DIR (default build-deb), so that the tree itself stays clean; the
# .deb files land in DIR. The build keeps its objects (and tests, when built)
# in DIR/src/obj-<triplet> (CTest runs there).
#
#   scripts/build-packages.sh [--tests=none|built|run] [DIR]
#
#   --tests=none   (the default) the programs only: the tests are neither
#                  built nor run (DEB_BUILD_PROFILES and DEB_BUILD_OPTIONS
#                  get nocheck), as a user of the packages builds them
#   --tests=built  the tests are built but not run (DEB_BUILD_OPTIONS gets
#                  nocheck): scripts/test.sh runs them itself, from DIR
#   --tests=run    the tests are built and run by dpkg-buildpackage, one
#                  at a time (about ten minutes more)
#
# The packages are the same whichever is chosen. DEB_BUILD_OPTIONS and
# DEB_BUILD_PROFILES pass through, with nocheck added as above. Build
# dependencies that are missing are installed first (as root, with
# scripts/install-deps.sh suite).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: build-packages.sh [--tests=none|built|run] [DIR]" >&2
  exit 2
}
tests=none
while [[ ${1:-} == --* ]]; do
  case $1 in
    --tests=none | --tests=built | --tests=run) tests=${1#--tests=} ;;
    *) usage ;;
  esac
  shift
done
[[ $# -le 1 ]] || usage
out=$(realpath -m "${1:-build-deb}")

# Adds WORD to the space-separated list in the variable named NAME.
add_word() {
  local -n list=$1
  [[ " $list " == *" $2 "* ]] || list="${list:+$list }$2"
}
DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-}
DEB_BUILD_PROFILES=${DEB_BUILD_PROFILES:-}
[[ $tests == run ]] || add_word DEB_BUILD_OPTIONS nocheck
[[ $tests != none ]] || add_word DEB_BUILD_PROFILES nocheck
export DEB_BUILD_OPTIONS DEB_BUILD_PROFILES

if ! command -v dpkg-checkbuilddeps >/dev/null || ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  if [[ $(id -u) -ne 0 ]]; then
    dpkg-checkbuilddeps || true
    echo "build-packages: build dependencies are missing; as root: scripts/install-deps.sh suite" >&2
    exit 1
  fi
  echo "build-packages: installing the build dependencies (scripts/install-deps.sh suite)"
  scripts/install-deps.sh suite
  # Whatever debian/control names beyond that set is said here.
  dpkg-checkbuilddeps
fi

rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$out/src"
# A fresh copy of the sources; the objects of an earlier build stay, so that
# a second build only compiles what changed.
find "$out/src" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
tar --exclude='./build*' --exclude=./.git --exclude='./obj-*' --exclude=./lockinfo-screenshot.png \
  -cf - . | tar -C "$out/src" -xf -
cd "$out/src"
dpkg-buildpackage -b -us -uc --no-pre-clean -j"$(nproc)"
