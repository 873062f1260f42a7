#!/bin/bash
# Builds the guest's small first root file system in CACHE_DIR/initramfs.cpio:
# static busybox, the modules that mount the host's root file system over
# virtio 9p with a writable overlay, and the init that does it.
# Usage: build-initramfs.sh CACHE_DIR   (after prepare-kernel.sh CACHE_DIR)
set -euo pipefail
cache=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
version=$(cat "$cache/version")
output=$cache/initramfs.cpio
busybox=$(command -v busybox || true)
if [[ -z $busybox ]] || ldd "$busybox" >/dev/null 2>&1; then
  echo "build-initramfs: a static busybox is needed (Debian package busybox-static)" >&2
  exit 1
fi
if [[ -f $output && $output -nt $here/initramfs-init && $output -nt $cache/ready ]]; then
  exit 0
fi

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir -p "$staging"/{bin,modules,proc,sys,dev,lower,upper,newroot}
cp "$busybox" "$staging/bin/busybox"
cp "$here/initramfs-init" "$staging/init"
chmod 755 "$staging/init"
# Dependencies first, each module once (modprobe takes one module a call).
for module in virtio_pci 9pnet_virtio 9p overlay; do
  modprobe -d "$cache/root" -S "$version" --show-depends "$module"
done |
  awk '$1 == "insmod" && !seen[$2]++ { print $2 }' |
  while read -r module; do
    # busybox's insmod takes plain modules; Debian 13 ships them xz-compressed.
    name=$(basename "$module")
    case $name in
      *.ko.xz) name=${name%.xz}; xz -dc "$module" >"$staging/modules/$name" ;;
      *.ko.zst) name=${name%.zst}; zstd -qdc "$module" >"$staging/modules/$name" ;;
      *) cp "$module" "$staging/modules/" ;;
    esac
    echo "$name" >>"$staging/modules/order"
  done
(cd "$staging" && find . -print0 | LC_ALL=C sort -z | cpio -o -0 -H newc --quiet -R 0:0) >"$output.tmp"
mv "$output.tmp" "$output"
