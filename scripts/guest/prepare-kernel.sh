#!/bin/bash
# Prepares Debian's current kernel for booting under QEMU, in CACHE_DIR:
#   CACHE_DIR/root/      the package's files, with a module dependency index
#   CACHE_DIR/vmlinux    the kernel as an uncompressed ELF image (QEMU boots it
#                        through its PVH entry, without the slow XZ unpacking)
#   CACHE_DIR/version    the kernel release, e.g. 6.1.0-58-amd64 (Debian 12)
#                        or 6.12.43+deb13-amd64 (Debian 13)
# The package is the one the release's kernel meta package points at; it is
# fetched with apt and kept; a newer one replaces it.
# Usage: prepare-kernel.sh CACHE_DIR
set -euo pipefail
cache=$1
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# The image package the kernel meta package currently points at (not the
# unsigned or debug variants).
current_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9][^ ]*-amd64$/ { print $2; exit }'
}

package=$(current_package)
if [[ -z $package && $(id -u) == 0 ]]; then
  apt-get update -qq
  package=$(current_package)
fi
if [[ -z $package ]]; then
  echo "prepare-kernel: apt's linux-image-amd64 names no linux-image-*-amd64 package" >&2
  exit 1
fi
if [[ -f $cache/ready && $(cat "$cache/ready") == "$package" ]]; then
  exit 0
fi

rm -rf "$cache/root" "$cache/vmlinux" "$cache/version" "$cache/ready"
find "$cache" -maxdepth 1 -name 'linux-image-*.deb' ! -name "${package}_*" -delete
if ! compgen -G "$cache/${package}_*.deb" >/dev/null; then
  if ! (cd "$cache" && apt-get download -q "$package" 2>"$cache/download.log"); then
    cat "$cache/download.log" >&2
    echo "prepare-kernel: apt-get download $package failed" >&2
    exit 1
  fi
fi
deb=$(compgen -G "$cache/${package}_*.deb" | head -1)

dpkg-deb -x "$deb" "$cache/root"
# Debian 13's kernel packages put their modules under usr/lib/modules (merged
# /usr); depmod and the guest look for lib/modules, as on a merged system.
if [[ ! -e $cache/root/lib && -d $cache/root/usr/lib/modules ]]; then
  ln -s usr/lib "$cache/root/lib"
fi
version=${package#linux-image-}
depmod -b "$cache/root" "$version"
"$(dirname "$0")/unpack-vmlinux.sh" "$cache/root/boot/vmlinuz-$version" "$cache/vmlinux"
echo "$version" >"$cache/version"
echo "$package" >"$cache/ready"
