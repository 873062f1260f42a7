// Drive letters for block volumes, their types and their FAT geometry.

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "keylib/ascii.h"
#include "keylib/linux/linux_internal.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/linux/partition_list.h"
#include "keylib/linux/volume_figures.h"

namespace keylib {
namespace linuxos {
namespace {

constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Z';
// 'Z' - 'C' + 1 is 24. GiveLetters stops at this count, which keeps LetterAt from running past
// 'Z'.
constexpr std::size_t kLetterCount = kLastLetter - kFirstLetter + 1;
// A machine with many thousand block devices: beyond this the list counts as
// unread and sysfs is asked device by device.
constexpr std::size_t kMaxPartitionListSize = 1 << 20;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An unreadable or malformed size counts as 0: the sysfs listing then gives the device no letter,
// and HoldsBytes finds it too small.
uint64_t SectorCount(const std::string& entry) { return ReadDecimalAttribute(entry + "/size").value_or(0); }

// The whole disk of a partition: the directory that holds it in sysfs.
std::string ParentDiskName(const std::string& entry) {
  // A path ending in .../block/sda/sda1 gives "sda". The link has to be resolved first, as the
  // entry's own path names only the class directory. A path that can't be resolved comes back
  // empty, has no slash and ends in the empty name.
  std::string resolved = ResolvedPath(entry);
  std::size_t slash = resolved.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  std::string parent = resolved.substr(0, slash);
  return parent.substr(parent.find_last_of('/') + 1);
}

// IsLoopDevice is true for loop0p1 as well, so isPartition must be tested before the backing file
// is looked for: only a whole loop device is judged by it.
bool IsExcludedDevice(const std::string& name, const std::string& entry, bool isPartition) {
  if (IsMemoryDisk(name)) return true;
  return !isPartition && IsLoopDevice(name) && !PathExists(entry + "/loop/backing_file");
}

}  // namespace

bool IsMemoryDisk(std::string_view name) { return StartsWith(name, "ram") || StartsWith(name, "zram"); }

bool IsLoopDevice(std::string_view name) { return StartsWith(name, "loop"); }

bool IsWholeLoopDevice(std::string_view name) {
  // The min keeps substr within a name shorter than four characters, where it would throw.
  // "loop12" leaves "12" and passes; "loop0p1" leaves "0p1" and "loop" leaves nothing, so both
  // fail.
  const std::string_view number = name.substr(std::min(name.size(), std::string_view("loop").size()));
  return IsLoopDevice(name) && !number.empty() && std::all_of(number.begin(), number.end(), IsAsciiDigit);
}

namespace {

// Whole disks that have partitions are no volumes: their partitions are. At
// most one volume a letter.
std::vector<Volume> GiveLetters(const std::vector<Volume>& candidates, const std::set<std::string>& disksWithPartitions) {
  // A volume's position in this result is its letter, so the order of candidates must be final
  // before the call, and a skipped disk uses up no letter. With sda, sda1 and sdb as candidates,
  // sda1 becomes C: and sdb D:.
  std::vector<Volume> volumes;
  for (const Volume& volume : candidates) {
    bool diskWithPartitions = volume.parentDisk.empty() && disksWithPartitions.count(volume.name) != 0;
    if (diskWithPartitions) continue;
    if (volumes.size() == kLetterCount) break;
    volumes.push_back(volume);
  }
  return volumes;
}

// Every block device from its sysfs entry: a few files a device.
std::vector<Volume> ListVolumesFromSysfs(const std::string& sysRoot) {
  std::string base = sysRoot + "/class/block";
  std::optional<std::vector<std::string>> names = ListDirectory(base);
  if (!names) return {};
  // Letters follow this order, so it must not depend on how the directory happens to be read.
  SortNatural(*names);
  std::vector<Volume> candidates;
  std::set<std::string> disksWithPartitions;
  for (const std::string& name : *names) {
    if (IsMemoryDisk(name)) continue;
    std::string entry = base + "/" + name;
    // Most machines have a row of idle loop devices; their names say they are no partitions.
    bool isPartition = !IsWholeLoopDevice(name) && PathExists(entry + "/partition");
    Volume volume;
    volume.name = name;
    if (isPartition) volume.parentDisk = ParentDiskName(entry);
    // The disk is noted before the partition can be dropped for its size: a disk whose partition
    // shows no sectors still counts as partitioned and gets no letter of its own.
    if (isPartition) disksWithPartitions.insert(volume.parentDisk);
    if (IsExcludedDevice(name, entry, isPartition)) continue;
    volume.sectors = SectorCount(entry);
    // A drive without a medium, such as an empty card reader, shows size 0 and takes no letter.
    if (volume.sectors == 0) continue;
    candidates.push_back(volume);
  }
  return GiveLetters(candidates, disksWithPartitions);
}

// The disk a partition's sysfs link leads into: .../block/<disk>/<partition>.
std::string LinkedParentDisk(const std::string& entry) {
  // Works on the link's text alone, where ParentDiskName resolves the whole path. Cutting the last
  // component off .../block/sda/sda1 leaves .../block/sda, whose last component is the disk.
  std::string target = LinkTarget(entry);
  const std::size_t slash = target.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  target.resize(slash);
  return target.substr(target.find_last_of('/') + 1);
}

// The list counts in KiB, two sectors each, and rounds down, so an odd last sector is lost. A
// device of 2049 sectors is listed with 1024 KiB and becomes 2048 sectors with oddSectorUnknown
// set; HoldsBytes settles the difference when it matters. The single-sector case is exact and
// needs no flag.
Volume ListedVolume(const PartitionEntry& entry) {
  Volume volume;
  volume.name = entry.name;
  // The kernel lists only devices with a size; one of a single sector shows 0 KiB.
  volume.sectors = entry.kibibytes == 0 ? 1 : entry.kibibytes * 2;
  volume.oddSectorUnknown = entry.kibibytes != 0;
  volume.numbered = true;
  volume.major = entry.major;
  volume.minor = entry.minor;
  return volume;
}

// Every block device with a size from the kernel's list, in one read; sysfs
// only for what the list can't tell: which names are whole disks (one listing
// of <sys>/block) and a partition's disk (one link each). A loop device with
// a size has its backing file: the kernel empties a loop device it unbinds.
// nullopt when either can't be read.
std::optional<std::vector<Volume>> ListVolumesFromPartitions(const std::string& sysRoot, const std::string& procRoot) {
  // Both sources are read before anything is built: without the listing of whole disks, partitions
  // couldn't be told from disks, so either failure sends ListVolumes to the sysfs path.
  const std::optional<std::string> text = ReadWholeFile(procRoot + "/partitions", kMaxPartitionListSize);
  if (!text) return std::nullopt;
  const std::optional<std::vector<std::string>> disks = ListDirectory(sysRoot + "/block");
  if (!disks) return std::nullopt;
  const std::set<std::string> wholeDisks(disks->begin(), disks->end());
  std::map<std::string, Volume> listed;
  std::vector<std::string> names;
  for (const PartitionEntry& entry : ParsePartitions(*text)) {
    // emplace refuses a name already present, so the first entry of a name wins and names holds it
    // once. That also means each volume is moved out of the map a single time below.
    if (IsMemoryDisk(entry.name) || !listed.emplace(entry.name, ListedVolume(entry)).second) continue;
    names.push_back(entry.name);
  }
  SortNatural(names);
  std::vector<Volume> candidates;
  std::set<std::string> disksWithPartitions;
  for (const std::string& name : names) {
    Volume& volume = listed[name];
    // The block directory holds whole disks only; a listed name missing from it is a partition.
    if (wholeDisks.count(name) == 0) {
      volume.parentDisk = LinkedParentDisk(sysRoot + "/class/block/" + name);
      disksWithPartitions.insert(volume.parentDisk);
    }
    candidates.push_back(std::move(volume));
  }
  return GiveLetters(candidates, disksWithPartitions);
}

}  // namespace

// An empty list that was read successfully is an answer and is returned as such; only nullopt
// leads to the slower walk through sysfs.
std::vector<Volume> ListVolumes(const std::string& sysRoot, const std::string& procRoot) {
  if (!procRoot.empty()) {
    if (std::optional<std::vector<Volume>> volumes = ListVolumesFromPartitions(sysRoot, procRoot)) return *volumes;
  }
  return ListVolumesFromSysfs(sysRoot);
}

// The listed size is a lower bound, at most one sector short. With 2048 listed sectors, least is
// 1048576: a request up to that is met, one above 1049088 is refused, and only the 512 bytes
// between need the exact size from sysfs. Without the flag the listed size is final.
bool HoldsBytes(const std::string& sysRoot, const Volume& volume, uint64_t bytes) {
  const uint64_t least = volume.sectors * 512;
  if (bytes <= least) return true;
  if (!volume.oddSectorUnknown || bytes > least + 512) return false;
  return SectorCount(sysRoot + "/class/block/" + volume.name) * 512 >= bytes;
}

// The index must be below kLetterCount; lists from GiveLetters keep to that.
char LetterAt(std::size_t index) { return static_cast<char>(kFirstLetter + index); }

// Accepts either case of letter: "e:" gives index 2, the third volume. Each test lets the next
// character be read only when the text hasn't ended, so a short string is not overrun. The pointer
// leads into volumes and ends with that list.
const Volume* VolumeForDrive(const std::vector<Volume>& volumes, const char* drive) {
  if (drive == nullptr || drive[0] == '\0' || drive[1] != ':') return nullptr;
  if (drive[2] != '\0' && !(drive[2] == '\\' && drive[3] == '\0')) return nullptr;
  const char letter = AsciiUpper(drive[0]);
  if (letter < kFirstLetter || letter > kLastLetter) return nullptr;
  std::size_t index = static_cast<std::size_t>(letter - kFirstLetter);
  return index < volumes.size() ? &volumes[index] : nullptr;
}

}  // namespace linuxos

namespace {

// Low byte first: 0x00 0x02 reads as 0x0200, or 512. The offset is not checked and may be at most
// 510, or 508 for Le32.
uint16_t Le16(std::span<const uint8_t, 512> bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t Le32(std::span<const uint8_t, 512> bytes, std::size_t offset) {
  return static_cast<uint32_t>(Le16(bytes, offset)) | (static_cast<uint32_t>(Le16(bytes, offset + 2)) << 16);
}

// 8 & 7 is 0, while 6 & 5 leaves 4. Zero must be refused by itself: it would pass the bit test,
// and ParseFatGeometry later divides by a value checked here.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// FAT keeps a 16-bit count at offset 19 and sets it to 0 when the count stands in the 32-bit field
// at offset 32.
uint32_t TotalSectors(std::span<const uint8_t, 512> bootSector) {
  return Le16(bootSector, 19) != 0 ? Le16(bootSector, 19) : Le32(bootSector, 32);
}

}  // namespace

// One factor is widened before multiplying: 512 bytes times 8388608 sectors is already 2^32 and
// would wrap to 0 in 32 bits.
uint64_t FatSpanBytes(std::span<const uint8_t, 512> bootSector) {
  return uint64_t{Le16(bootSector, 11)} * TotalSectors(bootSector);
}

// Fills space only once every check has passed, so a refused sector leaves the caller's figures
// alone.
bool ParseFatGeometry(std::span<const uint8_t, 512> bootSector, DiskFreeSpace& space) {
  uint32_t bytesPerSector = Le16(bootSector, 11);
  uint32_t sectorsPerCluster = bootSector[13];
  uint32_t reserved = Le16(bootSector, 14);
  uint32_t fats = bootSector[16];
  uint32_t rootEntries = Le16(bootSector, 17);
  uint32_t total = TotalSectors(bootSector);
  // FAT32 leaves the 16-bit table size at 0 and uses the 32-bit field instead.
  uint32_t fatSize = Le16(bootSector, 22) != 0 ? Le16(bootSector, 22) : Le32(bootSector, 36);
  if (bootSector[510] != 0x55 || bootSector[511] != 0xAA) return false;
  if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) return false;
  if (!IsPowerOfTwo(sectorsPerCluster) || reserved == 0 || fats == 0 || fatSize == 0) return false;
  // Root entries take 32 bytes each, rounded up to whole sectors: 512 entries fill 32 sectors of
  // 512 bytes. FAT32 has 0 entries here and gets 0 sectors.
  uint64_t rootDirSectors = (uint64_t{rootEntries} * 32 + bytesPerSector - 1) / bytesPerSector;
  uint64_t overhead = uint64_t{reserved} + uint64_t{fats} * fatSize + rootDirSectors;
  // Must come before the subtraction below, which is unsigned and would wrap for a total smaller
  // than the overhead.
  if (total <= overhead) return false;
  space.sectorsPerCluster = sectorsPerCluster;
  space.bytesPerSector = bytesPerSector;
  // With 65536 sectors, 1 reserved, two tables of 64 and 32 for the root, the overhead is 161; the
  // other 65375 make 16343 clusters of 4 sectors, and the incomplete last one is dropped.
  space.totalClusters = static_cast<uint32_t>((total - overhead) / sectorsPerCluster);
  // The boot sector carries no count of free clusters.
  space.freeClusters = 0;
  return true;
}

bool ReadFatGeometry(const std::string& devicePath, DiskFreeSpace& space) {
  uint8_t sector[512];
  // The buffer starts uninitialised, so it is parsed only after a successful read.
  return linuxos::ReadFirstSector(devicePath, sector) == linuxos::SectorRead::Read &&
         ParseFatGeometry(std::span<const uint8_t, 512>(sector), space);
}

// The mount table and the removable flags are dropped together with the old list, so that answers
// about a letter don't mix two states of the machine. The reference stays good until the next
// listing.
const std::vector<DriveVolume>& LinuxPlatform::DriveVolumes() {
  if (!drivesListed_) {
    driveVolumes_ = linuxos::ListVolumes(sysRoot_, procRoot_);
    drivesListed_ = true;
    mountTableRead_ = false;
    removableDisks_.clear();
  }
  return driveVolumes_;
}

// A failed read is remembered too and not tried again until the drives are listed anew. Call
// DriveVolumes first: a listing made afterwards discards what was read here.
const std::optional<std::vector<MountEntry>>& LinuxPlatform::MountTable() {
  if (!mountTableRead_) {
    mountTable_ = linuxos::ReadMountTable(procRoot_.empty() ? linuxos::kMountTable : procRoot_ + "/self/mountinfo");
    mountTableRead_ = true;
  }
  return mountTable_;
}

uint32_t LinuxPlatform::LogicalDriveStrings(char* buffer, uint32_t size) {
  drivesListed_ = false;  // a new search gives the letters out afresh
  const std::vector<DriveVolume>& volumes = DriveVolumes();
  // Each drive takes four characters, "C:\" and its NUL, and one more NUL ends the list. Three
  // drives give length 12: a buffer below 13 gets 13 as the answer and stays unwritten, a
  // sufficient one gets 12. Sizing and filling calls both list anew, so the second may ask for
  // more room than the first.
  uint32_t length = static_cast<uint32_t>(volumes.size() * 4);
  if (buffer == nullptr || size < length + 1) return length + 1;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    char* entry = buffer + i * 4;
    entry[0] = linuxos::LetterAt(i);
    entry[1] = ':';
    entry[2] = '\\';
    entry[3] = '\0';
  }
  buffer[length] = '\0';
  return length;
}

uint32_t LinuxPlatform::DriveType(const char* drive) {
  const DriveVolume* volume = linuxos::VolumeForDrive(DriveVolumes(), drive);
  if (volume == nullptr) return kDriveNoRootDir;
  if (volume->name.rfind("sr", 0) == 0) return kDriveCdrom;
  // The removable attribute belongs to the whole disk, so a partition is judged by its parent.
  const std::string& disk = volume->parentDisk.empty() ? volume->name : volume->parentDisk;
  return IsRemovableDisk(disk) ? kDriveRemovable : kDriveFixed;
}

bool LinuxPlatform::IsRemovableDisk(const std::string& disk) {
  // The loop driver never marks its disks removable.
  if (linuxos::IsLoopDevice(disk)) return false;
  const auto known = removableDisks_.find(disk);
  if (known != removableDisks_.end()) return known->second;
  std::optional<std::string> removable = linuxos::ReadAttribute(sysRoot_ + "/class/block/" + disk + "/removable");
  // An unreadable attribute counts as not removable, and that answer is kept like any other until
  // the next listing.
  const bool answer = removable && *removable == "1";
  removableDisks_.emplace(disk, answer);
  return answer;
}

// Goes from cheap to costly: the size, the mounted file system's figures, the device's first
// sector, and last the generic node. Only an answer of AskTheDevice, or an unreadable mount table,
// leads to device I/O.
bool LinuxPlatform::GetDiskFreeSpace(const char* drive, DiskFreeSpace& space) {
  const DriveVolume* volume = linuxos::VolumeForDrive(DriveVolumes(), drive);
  if (volume == nullptr) return false;
  // holds no key's geometry: spare the device a read
  if (!linuxos::HoldsBytes(sysRoot_, *volume, kLeastKeyVolumeBytes)) return false;
  const std::optional<std::vector<MountEntry>>& table = MountTable();
  if (table) {
    switch (linuxos::MountedFigures(sysRoot_, *volume, *table, space)) {
      case linuxos::MountedAnswer::Measured: return true;
      case linuxos::MountedAnswer::NotFat: return false;
      case linuxos::MountedAnswer::AskTheDevice: break;
    }
  }
  uint8_t sector[512];
  linuxos::SectorRead read = linuxos::ReadFirstSector(devRoot_ + "/" + volume->name, sector);
  // A user given the key's generic node but not its block node still gets the geometry.
  if (read == linuxos::SectorRead::NoAccess &&
      linuxos::ReadFirstSectorThroughGeneric(*this, sysRoot_, devRoot_, *volume, sector)) {
    read = linuxos::SectorRead::Read;
  }
  if (read != linuxos::SectorRead::Read) return false;
  const std::span<const uint8_t, 512> bootSector(sector);
  DiskFreeSpace measured;
  // A boot sector can claim more bytes than the volume has; such figures don't describe this
  // volume and are refused. Parsing into measured keeps them out of the caller's space.
  if (!ParseFatGeometry(bootSector, measured) || !linuxos::HoldsBytes(sysRoot_, *volume, FatSpanBytes(bootSector))) {
    return false;
  }
  space = measured;
  return true;
}

uint32_t LinuxPlatform::SetErrorMode(uint32_t mode) {
  uint32_t previous = errorMode_;
  errorMode_ = mode;
  return previous;
}

}  // namespace keylib
