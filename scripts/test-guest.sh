#!/bin/bash
# The guest-kernel tier: boots Debian's kernel under QEMU and runs the in-guest
# tests (tests/guest/) against the real USB, SCSI and HID drivers.
# Usage: test-guest.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "skipped: qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
  exit 0
fi
echo "=== guest tier: real kernel under QEMU ==="
exec scripts/guest/run-guest.sh --build "$build" --timeout 480 tests/guest/guest-tests.sh
