// A volume's file system as the mount table shows it, and a mounted FAT's
// figures from statfs: the answers the system holds without a device read.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "keylib/mount_table.h"
#include "keylib/posix_io.h"
#include "keylib/volume_figures.h"
#include "linux_internal.h"

namespace keylib::linuxos {
namespace {

// A machine with many thousand mounts: beyond this the table counts as unread
// and every volume is measured from its device, as without the table.
constexpr std::size_t kMaxMountTableSize = 1 << 20;
constexpr uint32_t kDefaultSectorSize = 512;

// The whole file, or nullopt when it can't be read or is larger than limit.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit) {
  const FileDescriptor fd(RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t got = RetryInterrupted([&] { return ::read(fd.get(), chunk, sizeof chunk); });
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    if (text.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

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

}  // namespace

void AttachMounts(const std::string& sysRoot, const std::string& tablePath, std::vector<Volume>& volumes) {
  const std::optional<std::string> table = ReadWholeFile(tablePath, kMaxMountTableSize);
  if (!table) return;
  for (Volume& volume : volumes) volume.mount = Volume::Mount::No;
  std::map<std::pair<uint32_t, uint32_t>, std::string> names;  // a device mounted twice is looked up once
  for (MountEntry& entry : ParseMountInfo(*table)) {
    if (entry.major == 0) continue;  // no block device behind it
    const auto number = std::make_pair(entry.major, entry.minor);
    auto known = names.find(number);
    if (known == names.end()) {
      const std::string link = sysRoot + "/dev/block/" + std::to_string(entry.major) + ":" + std::to_string(entry.minor);
      known = names.emplace(number, LinkTargetName(link)).first;
    }
    for (Volume& volume : volumes) {
      if (known->second.empty() || volume.name != known->second) continue;
      if (volume.mount != Volume::Mount::Yes) {
        volume.mount = Volume::Mount::Yes;
        volume.fsType = entry.fsType;
        volume.major = entry.major;
        volume.minor = entry.minor;
      }
      volume.mountPoints.push_back(std::move(entry.mountPoint));
      break;
    }
  }
}

MountedAnswer MountedFigures(const std::string& sysRoot, const Volume& volume, DiskFreeSpace& space) {
  if (volume.mount != Volume::Mount::Yes) return MountedAnswer::AskTheDevice;
  if (!IsFat(volume.fsType)) return MountedAnswer::NotFat;
  const std::string& disk = volume.parentDisk.empty() ? volume.name : volume.parentDisk;
  const uint64_t sectorSize =
      ReadDecimalAttribute(sysRoot + "/class/block/" + disk + "/queue/logical_block_size").value_or(kDefaultSectorSize);
  for (const std::string& point : volume.mountPoints) {
    struct statfs fs {};
    if (RetryInterrupted([&] { return ::statfs(point.c_str(), &fs); }) != 0) continue;
    // A mount point hidden under a later mount answers for that one: try the next.
    const uint32_t deviceSector = static_cast<uint32_t>(std::min<uint64_t>(sectorSize, UINT32_MAX));
    const StatfsVerdict verdict = FatFiguresFromStatfs(StatisticsOf(fs), volume.major, volume.minor, deviceSector, space);
    if (verdict == StatfsVerdict::Measured) return MountedAnswer::Measured;
    if (verdict == StatfsVerdict::NeedsBootSector) return MountedAnswer::AskTheDevice;
  }
  return MountedAnswer::AskTheDevice;
}

}  // namespace keylib::linuxos
