#!/bin/bash
# Installs what is needed, builds everything and runs every test; builds the
# libFuzzer targets with clang and gives each a short run; runs the further
# tiers (scripts/test-<tier>.sh); and then does the same on the other
# supported Debian release (12 bookworm, 13 trixie) in a fresh root of it,
# where everything is built a second time with AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/test-release.sh). So every test suite
# runs on both releases, plain on this one and with the sanitizers on the
# other, and each release's packages are built, checked by its own lintian,
# installed, upgraded, tested with autopkgtest and purged.
#
# The plain build is the Debian packages' build (dpkg-buildpackage, with the
# packages' hardening flags, tests built but run here rather than by
# debhelper), so the packages tier tests the packages of this very build.
#
# One line per stage, and a line a minute while a stage runs (how far its
# build or its tests are); each stage's output is in build-ci-logs/<stage>.log,
# and the end of it is shown when the stage fails. The closing summary gives
# every stage's time, names the stages that did not pass and every test that
# CTest skipped, with its reason. A skip that tests/allowed-skips does not
# accept (all but a kernel feature or device the machine lacks) fails its
# stage.
#
# The tests run with an empty environment (only PATH), as on a fresh system
# without LANG: whatever they need they must set themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
export STAGE_LOG_DIR=$PWD/build-ci-logs
source scripts/stages.sh
rm -rf "$STAGE_LOG_DIR"
jobs=$(nproc)

clean_env() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# run_ctest BUILD_DIR: every test, one at a time; then every skipped test is
# named with its reason, and a skip tests/allowed-skips doesn't accept fails
# the stage (scripts/ctest-skips.py).
run_ctest() {
  local junit status=0
  junit=$(realpath "$1")/ctest-junit.xml
  rm -f "$junit"
  clean_env ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$1" --output-on-failure -j1 --output-junit "$junit" ||
    status=$?
  scripts/ctest-skips.py "$junit" || status=$((status ? status : 1))
  return "$status"
}

# Only the fuzzers and the libraries they link, no test suites.
fuzz() {
  local dir=build-ci-fuzz
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYTOOLS_FUZZ=ON \
    -DKEYTOOLS_GUI=OFF -DKEYTOOLS_TESTS=OFF -DKEYTOOLS_BENCH=OFF -DKEYTOOLS_FUSE=OFF &&
    cmake --build "$dir" -j"$jobs" --target fuzzers &&
    run_ctest "$dir"
}

# The debootstrap tarballs the package tiers make are kept for this run only.
export KEYTOOLS_DEBOOTSTRAP_CACHE=$PWD/build-ci-debootstrap
rm -rf "$KEYTOOLS_DEBOOTSTRAP_CACHE"
trap 'rm -rf "$KEYTOOLS_DEBOOTSTRAP_CACHE"' EXIT
# The tier of the other supported Debian release: built, tested and packaged there.
source scripts/debian-root.sh
[[ $(host_release) == trixie ]] && other_release=bookworm || other_release=trixie

stage deps scripts/install-deps.sh test
stage_required deps
# The stages that mostly wait for the network and the disk (making the other
# release's root, checking packages in fresh roots) run in the background,
# beside the builds.
stage_start "$other_release root" scripts/test-release.sh "$other_release" root
plain=build-ci-deb/src/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
stage "plain build" scripts/build-packages.sh --tests=built build-ci-deb
stage_start packages --after "plain build" scripts/test-packages.sh build-ci-deb
# The tests wait for daemons, sockets and the guest kernel more than they
# compute: they run beside the builds that follow.
stage_start "plain tests" --after "plain build" run_ctest "$plain"
stage_start guest --after "plain build" clean_env scripts/test-guest.sh "$plain"
stage fuzz fuzz
stage_finish "$other_release root"
# The other release builds its packages, and every test suite with the sanitizers.
stage "$other_release build" --after "$other_release root" scripts/test-release.sh "$other_release" build
stage_start "$other_release packages" --after "$other_release build" \
  scripts/test-release.sh "$other_release" packages
stage "$other_release asan" --after "$other_release root" scripts/test-release.sh "$other_release" tests
stage_summary
