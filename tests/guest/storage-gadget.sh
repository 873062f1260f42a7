# shellcheck shell=bash
# Sourced by the in-guest scripts: a USB disk made by the kernel's own
# mass-storage gadget function on dummy_hcd, with a FAT boot sector of a key's
# volume geometry (4 sectors a cluster, 63858 clusters), so the real usb-storage,
# sd and sg drivers and sysfs can be checked before any key answers.

# Writes a little-endian value of WIDTH bytes at OFFSET of FILE.
put_le() {
  local file=$1 offset=$2 width=$3 value=$4 bytes="" i
  for ((i = 0; i < width; i++)); do
    bytes+=$(printf '\\x%02x' $(((value >> (8 * i)) & 255)))
  done
  printf '%b' "$bytes" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# A sparse FAT16 image: 1 reserved sector, 2 FATs of 250 sectors, 512 root
# entries (32 sectors), then 63858 clusters of 4 sectors.
make_key_volume_image() {
  local image=$1 total=$((1 + 2 * 250 + 32 + 63858 * 4))
  truncate -s "$((total * 512))" "$image"
  put_le "$image" 0 3 $((0x903CEB))
  put_le "$image" 11 2 512
  put_le "$image" 13 1 4
  put_le "$image" 14 2 1
  put_le "$image" 16 1 2
  put_le "$image" 17 2 512
  put_le "$image" 21 1 $((0xF8))
  put_le "$image" 22 2 250
  put_le "$image" 32 4 "$total"
  put_le "$image" 510 2 $((0xAA55))
}

# Plugs a mass-storage gadget serving IMAGE into UDC; prints the disk's kernel
# name once the host side has bound it.
plug_storage_gadget() {
  local image=$2 udc=$3 g=/sys/kernel/config/usb_gadget/$1 i disk
  modprobe usb_f_mass_storage
  mkdir -p "$g/strings/0x409" "$g/configs/c.1" "$g/functions/mass_storage.0"
  echo 0x1d6b >"$g/idVendor"
  echo 0x0104 >"$g/idProduct"
  echo "guest test disk" >"$g/strings/0x409/product"
  echo 1 >"$g/functions/mass_storage.0/lun.0/removable"
  echo "Tokvar  TokvarCo.,      1.00" >"$g/functions/mass_storage.0/lun.0/inquiry_string"
  echo "$image" >"$g/functions/mass_storage.0/lun.0/file"
  ln -s "$g/functions/mass_storage.0" "$g/configs/c.1/"
  echo "$udc" >"$g/UDC"
  for ((i = 0; i < 100; i++)); do
    disk=$(find "/sys/devices/platform/dummy_hcd.${udc##*.}" -path '*/block/sd*' -prune -name 'sd*' -printf '%f\n' 2>/dev/null | head -1)
    [[ -n $disk && -b /dev/$disk ]] && { echo "$disk"; return 0; }
    sleep 0.1
  done
  echo "plug_storage_gadget: no disk appeared" >&2
  return 1
}

# Unplugs the gadget and removes it, freeing its controller.
unplug_storage_gadget() {
  local g=/sys/kernel/config/usb_gadget/$1
  [[ -d $g ]] || return 0
  echo "" >"$g/UDC"
  rm -f "$g/configs/c.1/mass_storage.0"
  rmdir "$g/configs/c.1" "$g/functions/mass_storage.0" "$g/strings/0x409" "$g"
}
