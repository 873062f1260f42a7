#!/bin/bash
# Turns a compressed bzImage into the uncompressed ELF kernel inside it: the
# compressed kernel is an XZ (Debian 12) or Zstandard (Debian 13) stream
# somewhere in the image, so try each place where such a stream's magic
# occurs until one unpacks to an ELF file.
# Usage: unpack-vmlinux.sh BZIMAGE OUTPUT
set -euo pipefail
image=$1
output=$2
elf_magic=$'\x7fELF'

# Prints the offsets of the magic (a grep -P pattern) in the image.
offsets_of() { LC_ALL=C grep -obUaP "$1" "$image" | cut -d: -f1; }

# The decompressor stops at the end of its stream or fails on what follows,
# and tail may die of SIGPIPE: only the output says whether this was the kernel.
try_streams() {
  local magic=$1 offset
  shift
  while read -r offset; do
    tail -c +"$((offset + 1))" "$image" | "$@" >"$output.tmp" 2>/dev/null || true
    if [[ $(head -c 4 "$output.tmp") == "$elf_magic" ]]; then
      mv "$output.tmp" "$output"
      return 0
    fi
  done < <(offsets_of "$magic")
  return 1
}

if try_streams '\xfd7zXZ\x00' xz -dc --single-stream || try_streams '\x28\xb5\x2f\xfd' zstd -dcq; then
  exit 0
fi
rm -f "$output.tmp"
echo "unpack-vmlinux: no XZ- or Zstandard-compressed ELF kernel found in $image" >&2
exit 1
