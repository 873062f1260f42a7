#!/bin/bash
# Init of the guest on its overlay root (the host's root file system, read-only,
# under a tmpfs; /tmp stays the overlay's, since a build directory may lie
# there): mounts the kernel file systems, makes the prepared kernel's
# modules the system's, loads the USB, SCSI and HID drivers, runs the host's
# job as root, leaves its exit status and output in the result share and
# powers off. Started by initramfs-init; never run it on a host.
set -u
out=/keytools-guest
[[ $$ == 1 && -d $out ]] || { echo "guest-init.sh: only the guest's init runs this" >&2; exit 2; }

finish() {
  echo "$1" >"$out/status"
  sync
  echo o >/proc/sysrq-trigger
  # Wait for the power-off without starting a program from the root that is going away.
  mkfifo /run/power-off 2>/dev/null
  read -r -t 10 <>/run/power-off
}

mount_kernel_file_systems() {
  mount -t proc proc /proc &&
    mount -t sysfs sys /sys &&
    mount -t devtmpfs dev /dev &&
    mkdir -p /dev/pts /dev/shm &&
    mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts &&
    mount -t tmpfs -o mode=1777 shm /dev/shm &&
    mount -t tmpfs -o mode=755 run /run
}

# The host says where the kernel's files are (KEYTOOLS_KERNEL_ROOT, _VERSION).
load_drivers() {
  local modules=/lib/modules/$KEYTOOLS_KERNEL_VERSION
  rm -rf "$modules"
  mkdir -p /lib/modules /etc/modprobe.d
  ln -s "$KEYTOOLS_KERNEL_ROOT/lib/modules/$KEYTOOLS_KERNEL_VERSION" "$modules"
  printf '%s\n' 'options dummy_hcd num=3' 'options usb-storage delay_use=0' >/etc/modprobe.d/keytools-guest.conf
  modprobe -a configfs dummy_hcd libcomposite usb_f_fs usb-storage sd_mod sg usbhid hid-generic uhid &&
    mount -t configfs configfs /sys/kernel/config
}

mount_kernel_file_systems || finish 201
# shellcheck source=/dev/null
. "$out/job.env" || finish 202
load_drivers >"$out/drivers.log" 2>&1 || finish 203
timeout -k 5 "$KEYTOOLS_JOB_TIMEOUT" bash "$out/job.sh" </dev/null >"$out/log" 2>&1
finish $?
