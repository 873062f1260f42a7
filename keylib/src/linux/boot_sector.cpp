// A volume's first sector, from its block node or, for a user who may use the
// disk's SCSI generic node but not read the block node, with READ(10) there.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "keylib/linux/linux_internal.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/linux/posix_io.h"

namespace keylib::linuxos {
namespace {

constexpr uint8_t kRead10 = 0x28;
constexpr uint32_t kReadTimeoutSeconds = 10;
constexpr uint64_t kSysfsSectorSize = 512;  // partition starts are counted in these
constexpr uint64_t kMaxBlockSize = 4096;

// Where the volume starts on its disk, in the disk's logical blocks, and
// that block size; false when sysfs doesn't say or says nonsense.
bool VolumePlacement(const std::string& sysRoot, const DriveVolume& volume, uint64_t& block, uint64_t& blockSize) {
  const std::string& disk = volume.parentDisk.empty() ? volume.name : volume.parentDisk;
  std::optional<uint64_t> size = ReadDecimalAttribute(sysRoot + "/class/block/" + disk + "/queue/logical_block_size");
  if (!size || *size < kSysfsSectorSize || *size > kMaxBlockSize || (*size & (*size - 1)) != 0) return false;
  uint64_t start = 0;
  if (!volume.parentDisk.empty()) {
    std::optional<uint64_t> sectors = ReadDecimalAttribute(sysRoot + "/class/block/" + volume.name + "/start");
    if (!sectors) return false;
    start = *sectors;
  }
  blockSize = *size;
  block = start * kSysfsSectorSize / blockSize;
  return block <= UINT32_MAX;
}

}  // namespace

SectorRead ReadFirstSector(const std::string& node, uint8_t (&sector)[512]) {
  const FileDescriptor fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return errno == EACCES || errno == EPERM ? SectorRead::NoAccess : SectorRead::Failed;
  std::size_t have = 0;
  while (have < sizeof sector) {
    const ssize_t got = RetryInterrupted(
        [&] { return ::pread(fd.get(), sector + have, sizeof sector - have, static_cast<off_t>(have)); });
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  return have == sizeof sector ? SectorRead::Read : SectorRead::Failed;
}

bool ReadFirstSectorThroughGeneric(LinuxPlatform& os, const std::string& sysRoot, const std::string& devRoot,
                                   const DriveVolume& volume, uint8_t (&sector)[512]) {
  const std::string& disk = volume.parentDisk.empty() ? volume.name : volume.parentDisk;
  std::string generic = ScsiGenericName(sysRoot, disk);
  uint64_t block = 0;
  uint64_t blockSize = 0;
  if (generic.empty() || !VolumePlacement(sysRoot, volume, block, blockSize)) return false;
  const FileDescriptor fd(::open((devRoot + "/" + generic).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  uint8_t data[kMaxBlockSize] = {};
  ScsiRequest request;
  request.cdbLength = 10;
  request.direction = Direction::In;
  request.cdb[0] = kRead10;
  for (int i = 0; i < 4; ++i) request.cdb[2 + i] = static_cast<uint8_t>(block >> (24 - 8 * i));
  request.cdb[8] = 1;  // one block
  request.data = data;
  request.dataLength = static_cast<uint32_t>(blockSize);
  request.timeoutSeconds = kReadTimeoutSeconds;
  const bool read = os.ScsiPassThrough(fd.get(), request) && request.scsiStatus == 0;
  if (read) std::copy(data, data + sizeof sector, sector);
  return read;
}

}  // namespace keylib::linuxos
