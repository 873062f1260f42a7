#!/bin/bash
# Installs what is needed, builds, starts an emulated key and opens lockinfo
# on it. Without a display, prints what the library reads from the emulated
# key and saves a picture of lockinfo's window (taken on a virtual display) to
# lockinfo-screenshot.png. Installing and building print one line each; their
# output is in build-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
export STAGE_LOG_DIR=$PWD/build-logs
source scripts/stages.sh

build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYTOOLS_TESTS=OFF -DKEYTOOLS_BENCH=OFF &&
    cmake --build build -j"$(nproc)"
}

stage deps scripts/install-deps.sh run
stage_required deps
stage build build
stage_required build

export KEYSIM_DAEMON=$PWD/build/keysim/daemon/keysim
KEY='driver:0 id=00AB12CD version=17 longid=seq runtime=14734,27281250'

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec scripts/keysim-run --key "$KEY" -- build/lockinfo/lockinfo
fi

echo
scripts/keysim-run --key "$KEY" -- build/keylib/demo/keylib-demo
shot=$PWD/lockinfo-screenshot.png
xvfb-run -a -s '-screen 0 800x300x24' scripts/keysim-run --key "$KEY" -- \
  bash -c 'build/lockinfo/lockinfo & pid=$!; sleep 2; import -window root "$0"; kill $pid' "$shot"
echo "lockinfo's window on the emulated key: $shot"
