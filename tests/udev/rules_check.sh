#!/bin/bash
# Loads the keytools udev rules into udev next to the system's own and runs
# `udevadm test` on devices of this machine that are no keys: the rules must
# load without a complaint (group "keytools" known) and leave those devices
# alone. Runs in a private mount namespace, so the machine's rules directory,
# group file and udev database are never touched. Exit 77: can't run here.
set -euo pipefail
if [[ ${1:-} == --inner ]]; then inner_run=1; shift; fi
rules=$1
[[ $(id -u) == 0 ]] || { echo "skip: needs root for a private mount namespace"; exit 77; }
command -v udevadm >/dev/null || { echo "skip: udevadm missing (package udev)"; exit 77; }
command -v unshare >/dev/null || { echo "skip: unshare missing"; exit 77; }

inner() {
  local rules=$1 work
  work=$(mktemp -d)
  # udevadm test applies the modes it computes to the real nodes and writes
  # the udev database: give it private copies of both.
  mount -t tmpfs keytools-rules /etc/udev/rules.d
  mount -t tmpfs keytools-run /run
  mount -t tmpfs keytools-dev /dev
  mknod -m 0666 /dev/null c 1 3
  mknod -m 0666 /dev/zero c 1 5
  mknod -m 0620 /dev/tty0 c 4 0
  cp "$rules" /etc/udev/rules.d/
  { cat /etc/group; echo "keytools:x:64999:"; } >"$work/group"
  mount --bind "$work/group" /etc/group
  local failed=0 device out
  for device in /sys/class/mem/null /sys/class/mem/zero /sys/class/tty/tty0; do
    [[ -e $device ]] || continue
    out=$(udevadm test --action=add "$device" 2>&1) || true
    # Complaints name the file at the start of the line; a rule that applies
    # is logged after the device's name ("null: .../70-keytools.rules:19 MODE 0660").
    if grep -q '^[^ ]*70-keytools.rules:[0-9]' <<<"$out"; then
      echo "FAIL: udev complains about the rules:"; grep '^[^ ]*70-keytools.rules:' <<<"$out"; failed=1
    fi
    if grep -q '^[^ ]*: .*70-keytools.rules:[0-9]' <<<"$out"; then
      echo "FAIL: the rules changed $device:"; grep '70-keytools.rules:' <<<"$out"; failed=1
    fi
  done
  rm -rf "$work"
  return $failed
}

if [[ -z ${inner_run:-} ]]; then
  exec unshare -m --propagation private "$0" --inner "$rules"
fi
inner "$rules"
