// The disk of a mass-storage key: one FAT16 volume without a partition table,
// of exactly the key's clusters (keylib/key_volume.h), as the drive-letter
// search expects.
// Sectors are made up on demand; written sectors are kept, up to a bound.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <span>

#include "keylib/key_volume.h"

namespace keysim::usb {

inline constexpr uint32_t kSectorSize = 512;

struct FatLayout {
  uint32_t clusters = keylib::kKeyTotalClusters;
  uint8_t sectorsPerCluster = static_cast<uint8_t>(keylib::kKeySectorsPerCluster);
  uint16_t reservedSectors = 1;
  uint8_t fats = 2;
  uint16_t rootEntries = 512;
  uint16_t fatSectors = 0;    // filled by KeyFatLayout
  uint32_t totalSectors = 0;  // filled by KeyFatLayout: the disk's size, a multiple of 8
};

// The key's layout with its FAT size and total size worked out.
FatLayout KeyFatLayout(uint32_t clusters = keylib::kKeyTotalClusters,
                       uint8_t sectorsPerCluster = static_cast<uint8_t>(keylib::kKeySectorsPerCluster));

// The volume's boot sector (BIOS parameter block of FAT16, 0x55AA).
std::array<uint8_t, kSectorSize> BootSector(const FatLayout& layout);

class KeyVolume {
 public:
  static constexpr std::size_t kMaxWrittenSectors = 8192;  // 4 MB

  explicit KeyVolume(FatLayout layout = KeyFatLayout());
  uint32_t sectorCount() const { return layout_.totalSectors; }

  // One sector into out; false when lba is beyond the disk.
  bool Read(uint32_t lba, std::span<uint8_t, kSectorSize> out) const;
  // False when lba is beyond the disk or the store of written sectors is full.
  bool Write(uint32_t lba, std::span<const uint8_t, kSectorSize> in);

 private:
  void Generate(uint32_t lba, std::span<uint8_t, kSectorSize> out) const;
  FatLayout layout_;
  std::map<uint32_t, std::array<uint8_t, kSectorSize>> written_;
};

}  // namespace keysim::usb
