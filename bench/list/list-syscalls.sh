#!/bin/bash
# System calls of `lockctl list` with 0, 1, 4 and 16 emulated driver keys,
# counted by `strace -c -f` inside scripts/keysim-run's namespace. The keys
# sit at the top device numbers (MyTokvar255 downwards), where a search that
# stops at each key in turn costs the most.
#
#   bench/list/list-syscalls.sh BUILD_DIR [LOCKCTL]
#
# Needs root, /dev/fuse and strace. Prints one line per key count: the keys
# listed, all system calls, and the opens among them.
set -euo pipefail

[[ $# -ge 1 ]] || { echo "usage: $0 BUILD_DIR [LOCKCTL]" >&2; exit 2; }
build=$(cd "$1" && pwd)
lockctl=${2:-$build/lockctl/lockctl}
here=$(cd "$(dirname "$0")/../.." && pwd)
command -v strace >/dev/null || { echo "strace is missing" >&2; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for count in 0 1 4 16; do
  keys=()
  for ((n = 256 - count; n < 256; n++)); do keys+=(--key "driver:$n id=CAFE0$n"); done
  KEYSIM_DAEMON="$build/keysim/daemon/keysim" "$here/scripts/keysim-run" "${keys[@]}" -- \
    strace -c -f -o "$out/summary" "$lockctl" list >"$out/list" 2>&1 || true
  listed=$(grep -c CAFE "$out/list" || true)
  total=$(awk '$NF == "total" {print $4}' "$out/summary")
  opens=$(awk '$NF == "openat" {print $4}' "$out/summary")
  echo "keys=$count listed=$listed syscalls=$total openat=$opens"
done
