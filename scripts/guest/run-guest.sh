#!/bin/bash
# Boots Debian's kernel under QEMU (TCG, no KVM needed) on the host's own root
# file system, read-only, with a writable tmpfs overlay; loads the USB gadget,
# USB storage, SCSI disk and generic, and HID drivers; runs SCRIPT with ARGs in
# the guest as root (in the current directory) and ends with its exit status.
# The guest's output is shown when the script fails (always with --verbose).
#
# In the guest the script finds KEYTOOLS_BUILD (the build directory, absolute),
# KEYTOOLS_SOURCE (the source tree) and KEYTOOLS_GUEST_OUT, a directory whose
# files stay on the host (in --out DIR when given).
#
# Usage: run-guest.sh [--build DIR] [--timeout SECONDS] [--out DIR] [--verbose] SCRIPT [ARG...]
#   --build DIR      build directory (default: build); the kernel is cached in DIR/guest-kernel
#   --timeout S      the script's time limit in the guest (default 240)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$source_dir/build
timeout=240
out=
verbose=0
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --verbose) verbose=1; shift ;;
    --) shift; break ;;
    -*) echo "run-guest.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
(($# >= 1)) || { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }
[[ $timeout =~ ^[0-9]+$ ]] || { echo "run-guest.sh: --timeout takes seconds" >&2; exit 2; }
script=$(realpath "$1")
shift
build=$(realpath "$build")
cache=$build/guest-kernel

"$here/prepare-kernel.sh" "$cache"
"$here/build-initramfs.sh" "$cache"
if [[ -n $out ]]; then
  mkdir -p "$out"
  out=$(realpath "$out")
  rm -f "$out"/{status,log,console.log,drivers.log,job.sh,job.env}
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/keytools-guest.XXXXXX")
  trap 'rm -rf "$out"' EXIT
fi

{
  printf 'export KEYTOOLS_KERNEL_ROOT=%q KEYTOOLS_KERNEL_VERSION=%q\n' "$cache/root" "$(cat "$cache/version")"
  printf 'export KEYTOOLS_BUILD=%q KEYTOOLS_SOURCE=%q KEYTOOLS_GUEST_OUT=/keytools-guest\n' "$build" "$source_dir"
  printf 'export KEYTOOLS_JOB_TIMEOUT=%q PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n' "$timeout"
  printf 'export HOME=/root LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen\n'
} >"$out/job.env"
printf 'cd %q && exec %q' "$PWD" "$script" >"$out/job.sh"
printf ' %q' "$@" >>"$out/job.sh"
echo >>"$out/job.sh"

start=$SECONDS
share() { echo "-fsdev local,id=$1,path=$2,security_model=none,multidevs=remap$3 -device virtio-9p-pci,fsdev=$1,mount_tag=$1"; }
# shellcheck disable=SC2046
timeout -k 5 "$((timeout + 120))" qemu-system-x86_64 \
  -accel tcg -cpu max -smp 1 -m 1024 -machine pc -nodefaults -no-user-config -no-reboot \
  -display none -serial "file:$out/console.log" \
  -kernel "$cache/vmlinux" -initrd "$cache/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4 keytools.init=$here/guest-init.sh" \
  $(share hostroot / ,readonly=on) $(share out "$out" "") || true

status=$(cat "$out/status" 2>/dev/null || echo none)
if [[ $status == 0 ]]; then
  ((verbose)) && cat "$out/log"
  echo "guest: $(basename "$script") passed ($((SECONDS - start)) s)"
  exit 0
fi
echo "guest: $(basename "$script") failed, status $status ($((SECONDS - start)) s)" >&2
for file in log drivers.log console.log; do
  [[ -s $out/$file ]] && { echo "--- guest $file ---"; tail -n 200 "$out/$file"; } >&2
done
case $status in
  none) exit 125 ;;
  *) exit "$status" ;;
esac
