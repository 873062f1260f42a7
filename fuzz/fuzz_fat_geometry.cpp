// ParseFatGeometry on any boot sector. The first input byte says whether the
// sector ends in the boot signature (so short inputs reach the BPB checks);
// the rest fills the sector from its start, zeros after.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "keylib/linux/linux_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  constexpr std::size_t kSector = 512;
  if (size == 0) return 0;
  auto sector = std::make_unique<uint8_t[]>(kSector);
  std::copy_n(data + 1, std::min(size - 1, kSector), sector.get());
  if ((data[0] & 1) != 0) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  keylib::DiskFreeSpace space;
  if (keylib::ParseFatGeometry(std::span<const uint8_t, kSector>(sector.get(), kSector), space)) {
    // A geometry that parses is a usable one.
    if (space.sectorsPerCluster == 0 || space.bytesPerSector < 512) __builtin_trap();
  }
  return 0;
}
