#!/bin/bash
# Installs what is needed, builds everything twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test; then
# builds the libFuzzer targets with clang and gives each a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0
status=0
for variant in plain asan; do
  dir=build-ci-$variant
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [[ $variant == asan ]] && flags=(-DCMAKE_BUILD_TYPE=Debug -DKEYTOOLS_SANITIZE=ON -DKEYTOOLS_BENCH=OFF)
  cmake -S . -B "$dir" "${flags[@]}"
  cmake --build "$dir" -j"$(nproc)"
  echo "=== tests: $variant build ==="
  ctest --test-dir "$dir" --output-on-failure -j1 || status=1
done
# Only the fuzzers and the libraries they link, no test suites.
dir=build-ci-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYTOOLS_FUZZ=ON \
  -DKEYTOOLS_GUI=OFF -DKEYTOOLS_TESTS=OFF -DKEYTOOLS_BENCH=OFF -DKEYTOOLS_FUSE=OFF
cmake --build "$dir" -j"$(nproc)" --target fuzzers
echo "=== fuzz smoke runs ==="
ctest --test-dir "$dir" --output-on-failure -j1 || status=1
exit $status
