// A volume's file system as the mount table shows it, and a mounted FAT's
// figures from statfs: the answers the system holds without a device read.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "keylib/linux/linux_internal.h"
#include "keylib/linux/mount_table.h"
#include "keylib/linux/posix_io.h"
#include "keylib/linux/volume_figures.h"

namespace keylib::linuxos {
namespace {

// A machine with many thousand mounts: beyond this the table counts as unread
// and every volume is measured from its device, as without the table.
constexpr std::size_t kMaxMountTableSize = 1 << 20;
constexpr uint32_t kDefaultSectorSize = 512;

bool IsFat(const std::string& fsType) { return fsType == "vfat" || fsType == "msdos"; }

FsStatistics StatisticsOf(const struct statfs& fs) {
  FsStatistics stats;
  stats.type = static_cast<uint64_t>(fs.f_type);
  stats.blockSize = static_cast<uint64_t>(fs.f_bsize);
  stats.blocks = static_cast<uint64_t>(fs.f_blocks);
  static_assert(sizeof fs.f_fsid == sizeof stats.fsid);
  std::memcpy(stats.fsid, &fs.f_fsid, sizeof stats.fsid);
  return stats;
}

// The volume's device number: from the listing that gave it its letter, else
// from its sysfs dev attribute ("8:17").
bool VolumeNumber(const std::string& sysRoot, const Volume& volume, uint32_t& major, uint32_t& minor) {
  if (volume.numbered) {
    major = volume.major;
    minor = volume.minor;
    return true;
  }
  const std::optional<std::string> text = ReadAttribute(sysRoot + "/class/block/" + volume.name + "/dev");
  if (!text) return false;
  return ParseDeviceNumber(*text, major, minor);
}

}  // namespace

std::optional<std::vector<MountEntry>> ReadMountTable(const std::string& path) {
  const std::optional<std::string> text = ReadWholeFile(path, kMaxMountTableSize);
  if (!text) return std::nullopt;
  return ParseMountInfo(*text);
}

MountedAnswer MountedFigures(const std::string& sysRoot, const Volume& volume, const std::vector<MountEntry>& table,
                             DiskFreeSpace& space) {
  uint32_t major = 0;
  uint32_t minor = 0;
  if (!VolumeNumber(sysRoot, volume, major, minor)) return MountedAnswer::AskTheDevice;
  std::vector<const MountEntry*> mounts;
  for (const MountEntry& entry : table) {
    if (entry.major == major && entry.minor == minor) mounts.push_back(&entry);
  }
  if (mounts.empty()) return MountedAnswer::AskTheDevice;
  // One device, one file system: its mounts differ only in where they are.
  if (!IsFat(mounts.front()->fsType)) return MountedAnswer::NotFat;
  const std::string& disk = volume.parentDisk.empty() ? volume.name : volume.parentDisk;
  const uint64_t sectorSize =
      ReadDecimalAttribute(sysRoot + "/class/block/" + disk + "/queue/logical_block_size").value_or(kDefaultSectorSize);
  const uint32_t deviceSector = static_cast<uint32_t>(std::min<uint64_t>(sectorSize, UINT32_MAX));
  for (const MountEntry* mount : mounts) {
    struct statfs fs {};
    if (RetryInterrupted([&] { return ::statfs(mount->mountPoint.c_str(), &fs); }) != 0) continue;
    // A mount point hidden under a later mount answers for that one: try the next.
    const StatfsVerdict verdict = FatFiguresFromStatfs(StatisticsOf(fs), major, minor, deviceSector, space);
    if (verdict == StatfsVerdict::Measured) return MountedAnswer::Measured;
    if (verdict == StatfsVerdict::NeedsBootSector) return MountedAnswer::AskTheDevice;
  }
  return MountedAnswer::AskTheDevice;
}

}  // namespace keylib::linuxos
