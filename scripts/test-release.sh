#!/bin/bash
# The tier of another Debian release (Debian 13 trixie on a Debian 12
# machine, bookworm on a trixie one), in a fresh minimal root of that release
# made by debootstrap. Its steps, in order:
#
#   root      the root, with what building and the test suites need
#             (scripts/install-deps.sh suite) and lintian
#   build     the Debian packages (scripts/build-packages.sh; the nocheck
#             profile: the programs only, as a user of the release builds
#             them), and that release's lintian on them
#   tests     every test suite, built with AddressSanitizer and
#             UndefinedBehaviorSanitizer by that release's compiler and run
#             with CTest; every skipped test named with its reason, and one
#             that tests/allowed-skips doesn't accept fails the step
#   packages  the packages in a second fresh root (scripts/test-packages.sh:
#             upgrade, autopkgtest, remove, purge); the build root is only
#             read, so this step may run beside the tests step
#
#   scripts/test-release.sh [RELEASE [STEP...]]   (default: trixie, every step)
#
# scripts/test.sh runs the steps one by one (root and packages overlapping
# its other stages); the build root stays between steps, and a step that
# mounted its /proc, /sys and /dev unmounts them when it ends. Work files
# live in build-RELEASE/; the debootstrap tarball in KEYTOOLS_DEBOOTSTRAP_CACHE
# when set, else there. Needs root and the network.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-root.sh
release=${1:-trixie}
shift || true
steps=("$@")
[[ ${#steps[@]} -gt 0 ]] || steps=(root build tests packages)
work=$PWD/build-$release
root=$work/root
cache=${KEYTOOLS_DEBOOTSTRAP_CACHE:-$work}
[[ $(id -u) -eq 0 ]] || { echo "skip: needs root (debootstrap, chroot, mounts)"; exit 0; }
mounted_here=0
trap '[[ $mounted_here -eq 0 ]] || unmount_root "$root"' EXIT
say() { echo "== $(date +%T) $*"; }

step_root() {
  say "fresh Debian $release root for building"
  mounted_here=1
  make_root "$release" "$root" "$cache"
  mkdir -p "$root/build/keytools"
  tar --exclude='./build*' --exclude=./.git --exclude='./obj-*' --exclude=./lockinfo-screenshot.png \
    -cf - . | tar -C "$root/build/keytools" -xf -
  say "what building and the test suites need, and lintian"
  in_root "$root" /build/keytools/scripts/install-deps.sh suite
  in_root "$root" apt-get install -y -qq --no-install-recommends lintian
}

step_build() {
  say "build the packages"
  in_root "$root" /build/keytools/scripts/build-packages.sh --tests=none /build/deb
  say "lintian ($release's)"
  in_root "$root" sh -c 'lintian --fail-on error,warning --tag-display-limit 0 /build/deb/*.changes'
}

step_tests() {
  say "every test suite, with the sanitizers"
  in_root "$root" sh -c 'cmake -S /build/keytools -B /build/asan -DCMAKE_BUILD_TYPE=Debug \
    -DKEYTOOLS_SANITIZE=ON -DKEYTOOLS_BENCH=OFF && cmake --build /build/asan -j"$(nproc)"'
  local status=0
  rm -f "$root/build/asan/ctest-junit.xml"
  in_root "$root" env ASAN_OPTIONS=detect_leaks=0 ctest --test-dir /build/asan --output-on-failure -j1 \
    --output-junit /build/asan/ctest-junit.xml || status=$?
  scripts/ctest-skips.py "$root/build/asan/ctest-junit.xml" || status=$((status ? status : 1))
  return "$status"
}

step_packages() {
  say "the packages in a second fresh root"
  rm -rf "$work/deb"
  mkdir -p "$work/deb/src"
  cp "$root"/build/deb/*.deb "$root"/build/deb/*.changes "$work/deb/"
  tar -C "$root/build/deb/src" --exclude='./obj-*' -cf - . | tar -C "$work/deb/src" -xf -
  scripts/test-packages.sh --release "$release" --no-lintian "$work/deb"
}

for step in "${steps[@]}"; do
  case $step in
    root | packages) ;;
    build | tests) ! root_mounted "$root" || { echo "$root is in use by another step" >&2; exit 1; }
      mounted_here=1
      mount_root "$root" ;;
    *) echo "test-release.sh: unknown step $step (root, build, tests, packages)" >&2; exit 2 ;;
  esac
  "step_$step"
done
