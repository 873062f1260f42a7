// What a volume's size and its mounted FAT's statfs say of the figures its
// boot sector holds, so that the device itself is read only when they can't
// tell. No I/O here.
#pragma once
#include <cstdint>

#include "keylib/key_volume.h"
#include "keylib/platform/platform_types.h"

namespace keylib {

// The least volume that holds a FAT of a key's geometry: its data clusters of
// 512-byte sectors, one reserved sector and a FAT of one sector. A boot
// sector that claims more than its volume holds is taken for no FAT, so a
// smaller volume never shows the key's figures.
inline constexpr uint64_t kLeastKeyVolumeBytes = (uint64_t{kKeyTotalClusters} * kKeySectorsPerCluster + 2) * 512;

// statfs of a mounted file system, the fields that count here.
struct FsStatistics {
  uint64_t type = 0;
  uint64_t blockSize = 0;  // a FAT's cluster size
  uint64_t blocks = 0;     // a FAT's data clusters
  uint32_t fsid[2] = {0, 0};
};

enum class StatfsVerdict {
  Measured,         // space holds the figures
  OtherFileSystem,  // statfs answered for a file system of another device
  NeedsBootSector,  // the figures could be a key's, and only the boot sector splits its clusters into sectors
};

inline constexpr uint64_t kFatMagic = 0x4d44;  // MSDOS_SUPER_MAGIC, for vfat and msdos alike

// The FAT figures of device major:minor from statfs of one of its mount
// points. The kernel's FAT gives the data clusters and the cluster size;
// the bytes per sector are taken as the device's logical sector size
// (deviceSectorSize), which the FAT's are unless it was made with larger
// ones, which can't change the search's verdict: a cluster count and size
// that could belong to a key's geometry ask for the boot sector. free
// clusters are 0, as from the boot sector.
StatfsVerdict FatFiguresFromStatfs(const FsStatistics& fs, uint32_t major, uint32_t minor,
                                   uint32_t deviceSectorSize, DiskFreeSpace& space);

}  // namespace keylib
