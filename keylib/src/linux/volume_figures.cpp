// FAT figures from a mounted file system's statfs.
#include "keylib/linux/volume_figures.h"

namespace keylib {
namespace {

constexpr uint64_t kLeastSector = 512;
constexpr uint64_t kLargestSector = 4096;

bool IsSectorSize(uint64_t bytes) {
  return bytes >= kLeastSector && bytes <= kLargestSector && (bytes & (bytes - 1)) == 0;
}

// The kernel's FAT names its file system by its device: new_encode_dev().
uint32_t FatFsid(uint32_t major, uint32_t minor) { return (minor & 0xffu) | (major << 8) | ((minor & ~0xffu) << 12); }

// Whether some sector size at least the device's splits the clusters into the key's sectors per cluster.
bool CouldBeKeyGeometry(const FsStatistics& fs, uint64_t deviceSectorSize) {
  const uint64_t sector = fs.blockSize / kKeySectorsPerCluster;
  return fs.blocks == kKeyTotalClusters && fs.blockSize % kKeySectorsPerCluster == 0 && IsSectorSize(sector) &&
         sector >= deviceSectorSize;
}

}  // namespace

StatfsVerdict FatFiguresFromStatfs(const FsStatistics& fs, uint32_t major, uint32_t minor,
                                   uint32_t deviceSectorSize, DiskFreeSpace& space) {
  if (fs.type != kFatMagic || fs.fsid[0] != FatFsid(major, minor) || fs.fsid[1] != 0) {
    return StatfsVerdict::OtherFileSystem;
  }
  const uint64_t sector = IsSectorSize(deviceSectorSize) ? deviceSectorSize : kLeastSector;
  if (CouldBeKeyGeometry(fs, sector) || fs.blocks > UINT32_MAX || fs.blockSize < sector ||
      fs.blockSize % sector != 0 || fs.blockSize / sector > UINT32_MAX) {
    return StatfsVerdict::NeedsBootSector;
  }
  space.sectorsPerCluster = static_cast<uint32_t>(fs.blockSize / sector);
  space.bytesPerSector = static_cast<uint32_t>(sector);
  space.freeClusters = 0;
  space.totalClusters = static_cast<uint32_t>(fs.blocks);
  return StatfsVerdict::Measured;
}

}  // namespace keylib
