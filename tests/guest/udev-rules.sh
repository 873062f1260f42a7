#!/bin/bash
# In-guest: the real systemd-udevd with the system's rules and ours
# (data/udev/70-keytools.rules) gives the keys' nodes group keytools and mode
# 0660, and leaves the other nodes (the keys' block nodes among them) alone.
# Usage: udev-rules.sh "KEY_NODE..."   (sgN and hidrawN names)
set -euo pipefail
rules=$KEYTOOLS_SOURCE/data/udev/70-keytools.rules
udevd=/lib/systemd/systemd-udevd
[[ -f $rules ]] || { echo "skipped udev check: no $rules"; exit 0; }
[[ -x $udevd ]] || { echo "skipped udev check: systemd-udevd is not installed (Debian package udev)"; exit 0; }

getent group keytools >/dev/null || groupadd --system keytools
mkdir -p /etc/udev/rules.d
cp "$rules" /etc/udev/rules.d/
"$udevd" --daemon
trap 'udevadm control --exit' EXIT
udevadm trigger --action=add --subsystem-match=scsi_generic --subsystem-match=hidraw --subsystem-match=block
udevadm settle --timeout=30

status=0
for node in $1; do
  got=$(stat -c '%G %a' "/dev/$node")
  [[ $got == "keytools 660" ]] || { echo "udev: /dev/$node is $got, not keytools 660"; status=1; }
done
for node in /dev/sd* /dev/uhid /dev/null; do
  [[ -e $node && $(stat -c %G "$node") == keytools ]] && { echo "udev: $node got group keytools"; status=1; }
done
((status == 0)) && echo "udev: $(echo "$1" | wc -w) key nodes keytools 0660, block nodes untouched"
exit $status
