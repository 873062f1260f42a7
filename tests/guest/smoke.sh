#!/bin/bash
# In-guest smoke check: the guest runs the host's programs as root on a real
# kernel with the USB gadget, storage and HID drivers loaded.
set -euo pipefail
[[ $(id -u) == 0 ]]
for module in dummy_hcd libcomposite usb_f_fs usb_storage sd_mod sg usbhid hid_generic uhid; do
  grep -q "^$module " /proc/modules || { echo "module $module not loaded"; exit 1; }
done
[[ $(cat /sys/module/dummy_hcd/parameters/num) == 3 ]]
udcs=(/sys/class/udc/*)
((${#udcs[@]} == 3)) || { echo "dummy_hcd gave ${#udcs[@]} UDCs, not 3"; exit 1; }
[[ -d /sys/kernel/config/usb_gadget ]]
[[ -c /dev/uhid ]]
touch /etc/keytools-guest-writable
echo "kernel $(uname -r), UDCs: ${udcs[*]##*/}"
