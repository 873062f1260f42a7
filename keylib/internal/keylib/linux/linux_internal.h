// Helpers shared by the files of the Linux backend.
#pragma once
#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keylib/linux/linux_platform.h"

namespace keylib::linuxos {

// --- sysfs reading (sysfs.cpp) ---
// The attribute's text without trailing white space; nullopt when unreadable.
// flock(fd, LOCK_EX) within wait: flock itself waits without a time limit,
// so the wait is made of tries, short pauses first (to catch the moment
// between two holders), then longer ones. Locked, Busy when wait passed, or
// Unlockable (errno set).
enum class FileLockOutcome { Locked, Busy, Unlockable };
FileLockOutcome LockWithin(int fd, std::chrono::milliseconds wait);

std::optional<std::string> ReadAttribute(const std::string& path);
// The whole file, or nullopt when it can't be read or is larger than limit.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit);
// A decimal attribute (at most 19 digits); nullopt when unreadable or not a number.
std::optional<uint64_t> ReadDecimalAttribute(const std::string& path);
// Last component of a symbolic link's target; empty when no link.
std::string LinkTargetName(const std::string& linkPath);
// A symbolic link's target as written; empty when no link.
std::string LinkTarget(const std::string& linkPath);
// Canonical path with every link resolved; empty when it can't be resolved.
std::string ResolvedPath(const std::string& path);
// Names in a directory (without "." and ".."); nullopt when unreadable.
std::optional<std::vector<std::string>> ListDirectory(const std::string& path);
// The names in a directory that begin with prefix, exactly as written;
// nullopt when it can't be read whole or holds more than limit of them.
std::optional<std::vector<std::string>> ListDirectoryStartingWith(const std::string& path, std::string_view prefix,
                                                                  std::size_t limit);
bool PathExists(const std::string& path);
void SortNatural(std::vector<std::string>& names);

// --- key paths (device_paths.cpp) ---
enum class DeviceKind { Driver, Volume, Disk, Hid };
struct DeviceTarget {
  DeviceKind kind = DeviceKind::Driver;
  std::string name;  // a plain kernel name, or the drive letter for Volume
};
// Maps a key path onto its device; nullopt for any other text.
std::optional<DeviceTarget> ParseKeyPath(std::string_view path);
bool IsPlainName(std::string_view name);

// --- block device names (drives.cpp) ---
// ram<N> and zram<N> disks live in memory: never a volume, never a USB disk.
bool IsMemoryDisk(std::string_view name);
// Any device of the loop driver: loop<N> and its partitions loop<N>p<M>.
bool IsLoopDevice(std::string_view name);
// loop<N> itself, never a partition (the kernel names those loop<N>p<M>).
bool IsWholeLoopDevice(std::string_view name);

// --- drive letters (drives.cpp) ---
using Volume = DriveVolume;
// The volumes that get letters, in letter order starting at C:: from
// <procRoot>/partitions where procRoot is given and the list can be read,
// else device by device from sysfs.
std::vector<Volume> ListVolumes(const std::string& sysRoot, const std::string& procRoot);
// Whether the volume holds at least bytes; sysfs is asked for its exact size
// only where its listed size leaves the answer open.
bool HoldsBytes(const std::string& sysRoot, const Volume& volume, uint64_t bytes);
// The letter of the volume at index (0 is C:) of that list.
char LetterAt(std::size_t index);
// The volume of the list that holds "E:" (or "E:\"); nullptr when none.
const Volume* VolumeForDrive(const std::vector<Volume>& volumes, const char* drive);

// --- mounted volumes (mounted_volume.cpp) ---
inline constexpr const char* kMountTable = "/proc/self/mountinfo";
// The parsed table at path; nullopt when it can't be read whole.
std::optional<std::vector<MountEntry>> ReadMountTable(const std::string& path);
enum class MountedAnswer { Measured, NotFat, AskTheDevice };
// A mounted volume's figures from its file system, without device I/O;
// AskTheDevice for a volume the table doesn't show (or can't be matched).
MountedAnswer MountedFigures(const std::string& sysRoot, const Volume& volume, const std::vector<MountEntry>& table,
                             DiskFreeSpace& space);

// --- SCSI generic nodes (scsi.cpp) ---
// The SCSI generic node of a whole disk ("sg1" for "sdb"), named by the link
// <sys>/class/block/<disk>/device/generic or else in .../device/scsi_generic/;
// empty when it has none (not a SCSI device, or the sg driver not loaded).
std::string ScsiGenericName(const std::string& sysRoot, const std::string& disk);

// --- a volume's first sector (boot_sector.cpp) ---
enum class SectorRead { Read, NoAccess, Failed };
SectorRead ReadFirstSector(const std::string& node, uint8_t (&sector)[512]);
// READ(10) of the volume's first block through its disk's SCSI generic node
// opened read-only (the kernel lets readers of that node read the medium).
bool ReadFirstSectorThroughGeneric(LinuxPlatform& os, const std::string& sysRoot, const std::string& devRoot,
                                   const DriveVolume& volume, uint8_t (&sector)[512]);

// --- interface paths (interfaces.cpp) ---
// "TokvarCo.,  " -> "tokvarco._".
std::string InterfaceToken(const std::string& attribute);
// Parses "HID_ID=0003:0000VVVV:0000PPPP" out of a uevent text.
bool ParseHidId(const std::string& uevent, uint16_t& vendorId, uint16_t& productId);

inline constexpr const char* kDiskInterfaceGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr const char* kHidInterfaceGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

}  // namespace keylib::linuxos
