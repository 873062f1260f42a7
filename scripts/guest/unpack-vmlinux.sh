#!/bin/bash
# Turns an XZ-compressed bzImage into the uncompressed ELF kernel inside it:
# the compressed kernel is an XZ stream somewhere in the image, so try each
# place where the XZ header magic occurs until one unpacks to an ELF file.
# Usage: unpack-vmlinux.sh BZIMAGE OUTPUT
set -euo pipefail
image=$1
output=$2
elf_magic=$'\x7fELF'
while read -r offset; do
  # xz stops reading at the end of the stream, so tail may die of SIGPIPE:
  # only the output says whether this was the kernel.
  tail -c +"$((offset + 1))" "$image" | xz -dc --single-stream >"$output.tmp" 2>/dev/null || true
  if [[ $(head -c 4 "$output.tmp") == "$elf_magic" ]]; then
    mv "$output.tmp" "$output"
    exit 0
  fi
done < <(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$image" | cut -d: -f1)
rm -f "$output.tmp"
echo "unpack-vmlinux: no XZ-compressed ELF kernel found in $image" >&2
exit 1
