// The real Linux backend of keylib::Platform: every facet but ASPI.
//
// Key paths keep their home-platform forms; the backend maps each onto Linux:
//
//   \\.\MyTokvar<n>        -> <dev>/MyTokvar<n>, read and written as a file.
//   \\.\E:                 -> the block device of the volume that holds drive
//                             letter E (see "Drive letters" below).
//   \\?\usbstor#disk&ven_<vendor>&prod_<model>&rev_<rev>#<kernel name>#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}
//                          -> <dev>/<kernel name> (a whole SCSI disk on USB).
//   \\?\hid#vid_<vvvv>&pid_<pppp>#<hidrawN>#{4d1e55b2-f16f-11cf-88cb-001111000030}
//                          -> <dev>/<hidrawN>.
//   Anything else does not open. A kernel name must be a plain file name (no
//   '/', not "." or ".."), so no path can reach outside <dev>.
//   Access bits: read+write -> O_RDWR, read -> O_RDONLY, write -> O_WRONLY,
//   none -> O_PATH (enough for the HID attributes). Disk and volume paths are
//   opened with O_NONBLOCK so that a drive without a medium still opens; they
//   open the disk's SCSI generic node (see SCSI pass-through below).
//
// Disk interfaces: the whole disks in <sys>/class/block that are SCSI disks
//   (device/driver is "sd") and sit below a USB device (an ancestor whose
//   subsystem is "usb"); ram*, zram* and loop* devices, never SCSI disks,
//   are passed over by their names. vendor, model and rev come from device/; trailing
//   blanks are cut, the text is lower-cased, and blanks, commas, '#' and
//   non-printable bytes become '_' ("TokvarCo.," -> "tokvarco._").
// HID interfaces: <sys>/class/hidraw/hidrawN, ids from HID_ID=bus:vendor:product
//   in device/uevent, written as four lower-case hex digits.
//   Both sets are listed in natural kernel-name order (sda, sdb, ..., sdz, sdaa;
//   hidraw2 before hidraw10). An entry whose attributes can't be read is
//   DetailsFailed at its index; an unreadable class directory gives no set.
//
// Drive letters: Linux has none. The block volumes of <sys>/class/block with
//   size > 0 - leaving out ram*, zram*, loop devices without a backing file and
//   whole disks that have partitions (their partitions are the volumes) - get
//   the letters C: to Z: in natural kernel-name order. A: and B: are never
//   assigned. Names, sizes and major:minor come from <proc>/partitions in one
//   read where it can be read (whole disks: the names <sys>/block lists),
//   else from each entry's sysfs files. Drive type: sr* is CD-ROM, a volume
//   of a removable disk is removable (loop disks never are), every other
//   volume is fixed; network file systems are no block
//   volumes and so never get a letter. The free-space figures are those of
//   the volume's FAT boot sector (sectors per cluster, bytes per sector,
//   total data clusters; free clusters are reported as 0), taken without
//   reading the device where the system already knows them: a volume
//   smaller than kLeastKeyVolumeBytes fails from its listed size; one that
//   /proc/self/mountinfo shows mounted (by its major:minor) as anything
//   but vfat/msdos fails at once; a mounted FAT answers from statfs of its
//   mount point (clusters and cluster size; the device's logical sector size
//   as bytes per sector). Only an unmounted volume that could hold a key's
//   geometry, or a mounted FAT with the key's cluster count, is read.
//   A volume that is not FAT, can't be read, or is smaller than its boot
//   sector claims fails the query.
//
// SCSI pass-through: SG_IO. A disk path or drive letter opens the SCSI generic
//   node of the (parent) disk, named by the link <sys>/class/block/<disk>/
//   device/generic (else listed in device/scsi_generic/): the kernel passes vendor commands there to any process that
//   opened it read-write, while on the block node it takes them only from a
//   process with CAP_SYS_RAWIO. Without a generic node (sg not loaded), or when
//   it doesn't open, the block node itself is opened.
// HID: feature reports through HIDIOCSFEATURE/HIDIOCGFEATURE, ETIMEDOUT or
//   EAGAIN being "timed out". Attributes through HIDIOCGRAWINFO; for a node
//   opened without access rights, a hidraw node's ids come from
//   <sys>/dev/char/MAJ:MIN/device/uevent, and a node served from user space
//   is asked through a read-only reopening of the same file.
// Family: always Nt. There is no ASPI facet (the library finds the ASPI
//   library missing) and no critical-error dialog (SetErrorMode only keeps
//   the value).
// Named lock: flock(LOCK_EX) on "<name>.lock", one lock for every process on
//   the machine that may reach a key, whoever runs it:
//   1. the shared lock <sharedDirectory>/<name>.lock (/run/keytools/zelk.lock),
//      made by systemd-tmpfiles as root:keytools 0660 in a root-owned 0755
//      directory, so root and the group that the udev rules give the key nodes
//      can take it and nobody else can even open it (nor hold nor block it).
//      Root makes a missing directory and file the same way. The directory
//      must be root's and writable by nobody else, the file root's and closed
//      to others; no world-writable place takes part.
//   2. when the shared lock can't be opened (a desktop user who reaches keys
//      through the seat's ACL alone and is not in the group): the user's own
//      lock in <userDirectories>/<euid> (/run/user/<uid>, private to the user).
//   3. otherwise no lock.
//   Falling back is said on the diagnostic channel (keylib/diagnostics.h),
//   once per change. Directory and file are opened anew for every lock with
//   O_NOFOLLOW and judged by fstat of what was opened, so a directory swapped
//   under a long-running process is never trusted. The kernel drops the lock
//   of a process that dies, so a crashed holder never blocks the others.
// Device lock: flock(LOCK_EX) on the opened node itself (/dev/MyTokvarN,
//   /dev/hidrawN, the disk's /dev/sgN, its block node where there is no sg
//   node), taken inside the named lock around every exchange. Whoever can open
//   the node can take it and nobody else can, so it also keeps apart the
//   exchanges of a seat's user who reaches the node through its ACL alone and
//   so holds only the per-user lock; holding it says nothing about other keys.
//   The kernel drops it with the holder's descriptor, also when it dies.
// Records: appended with O_APPEND under flock, so records of several
//   processes never mix.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keylib/linux/posix_io.h"
#include "keylib/platform/platform.h"

namespace keylib {

// Reads the FAT geometry from a volume's first 512 bytes. False when the BPB is
// not a FAT one.
bool ParseFatGeometry(std::span<const uint8_t, 512> bootSector, DiskFreeSpace& space);
// Reads the boot sector of a device or image file and parses it.
bool ReadFatGeometry(const std::string& devicePath, DiskFreeSpace& space);

// Where the key lock lives (see "Named lock" above); tests move it.
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);
struct KeyLockPlace {
  std::string sharedDirectory = "/run/keytools";
  std::string userDirectories = "/run/user";
  std::string groupName = "keytools";  // the group of a shared lock file root makes
  gid_t groupId = kNoGroup;            // used instead of groupName when set
};

// The bytes a FAT boot sector says its file system spans (total sectors
// times bytes per sector); a volume smaller than that holds no such FAT.
uint64_t FatSpanBytes(std::span<const uint8_t, 512> bootSector);

// A block volume that holds a drive letter.
struct DriveVolume {
  std::string name;        // kernel name, e.g. "sdb1"
  std::string parentDisk;  // the whole disk of a partition, empty for a disk
  uint64_t sectors = 0;    // its size in 512-byte units
  // Listed in whole KiB (/proc/partitions): the size may be one sector more.
  bool oddSectorUnknown = false;
  bool numbered = false;  // major:minor known from the listing
  uint32_t major = 0;
  uint32_t minor = 0;
};

struct MountEntry;  // keylib/linux/mount_table.h, the backend's own

// Every facet but ASPI, in one object that returns itself for each.
class LinuxPlatform : public PlatformOf<LinuxPlatform>,
                      public DeviceFiles,
                      public ScsiTransport,
                      public HidDevices,
                      public LogicalDrives,
                      public NamedLocks,
                      public SystemServices {
 public:
  // procRoot: where the kernel's partitions and self/mountinfo are read; empty
  // reads sizes and device numbers from sysfs alone (and the mount table from
  // /proc). By default /proc for the real /sys, none for a tree of one's own.
  explicit LinuxPlatform(std::string sysRoot = "/sys", std::string devRoot = "/dev");
  LinuxPlatform(std::string sysRoot, std::string devRoot, std::string procRoot);
  ~LinuxPlatform();

  // DeviceFiles.
  OsHandle Open(const char* path, const OpenRequest& request) override;
  void Close(OsHandle handle) override;
  DeviceLockOutcome LockDevice(OsHandle handle, std::chrono::milliseconds wait) override;
  void UnlockDevice(OsHandle handle) override;
  long Write(OsHandle handle, const uint8_t* bytes, std::size_t count) override;
  long Read(OsHandle handle, uint8_t* buffer, std::size_t count) override;
  // Lists the device directory (devRoot): device names only, matched exactly
  // as written, as opening them does.
  bool ListDevices(std::string_view prefix, std::size_t limit, std::vector<std::string>& paths) override;
  std::unique_ptr<DeviceInterfaceSet> OpenInterfaceSet(InterfaceClass cls) override;
  int LastErrorNumber() override { return lastError_; }
  std::string DeviceFileName(const char* keyPath) override;

  // ScsiTransport.
  bool ScsiPassThrough(OsHandle handle, ScsiRequest& request) override;

  // HidDevices.
  bool LoadHid() override;
  bool HidSetFeature(OsHandle handle, const uint8_t* report, std::size_t size) override;
  HidGetOutcome HidGetFeature(OsHandle handle, uint8_t* report, std::size_t size) override;
  bool HidGetAttributes(OsHandle handle, uint16_t& vendorId, uint16_t& productId) override;

  // LogicalDrives.
  uint32_t LogicalDriveStrings(char* buffer, uint32_t size) override;
  uint32_t DriveType(const char* drive) override;
  bool GetDiskFreeSpace(const char* drive, DiskFreeSpace& space) override;
  uint32_t SetErrorMode(uint32_t mode) override;

  // NamedLocks.
  LockHandle AcquireNamedLock(const char* name) override;
  NamedLockTry TryNamedLock(const char* name) override;
  void ReleaseNamedLock(LockHandle lock) override;
  void SetLockPlace(KeyLockPlace place);
  enum class LockKind { Shared, PerUser, None };

  // SystemServices.
  PlatformFamily Family() override;
  LocalTime Now() override;
  std::string ErrorText(uint32_t errorNumber) override;
  bool AppendRecord(const char* fileName, std::span<const uint8_t> record,
                    std::span<const uint8_t> lineEnd) override;

 private:
  int lastError_ = 0;  // errno of the last failed open, SG_IO or attribute read
  std::string sysRoot_;
  std::string devRoot_;
  std::string procRoot_;
  uint32_t errorMode_ = 0;
  // The letters are given out by LogicalDriveStrings; the other drive
  // operations and opening "\\.\E:" use that same assignment, so a letter
  // names the volume the search saw until the next search.
  const std::vector<DriveVolume>& DriveVolumes();
  std::vector<DriveVolume> driveVolumes_;
  bool drivesListed_ = false;
  // The mount table, read once per listing when a volume first needs it;
  // nullopt when it can't be read.
  const std::optional<std::vector<MountEntry>>& MountTable();
  std::optional<std::vector<MountEntry>> mountTable_;
  bool mountTableRead_ = false;
  // Each disk's removable flag, read once per listing when first asked.
  bool IsRemovableDisk(const std::string& disk);
  std::map<std::string, bool> removableDisks_;
  KeyLockPlace lockPlace_;
  // The named lock's file, opened (invalid when neither place has one).
  FileDescriptor OpenLockFile(const char* name);
  // The kind of lock the last acquisition took, to report changes only.
  void TellLockKind(LockKind kind, const std::string& why);
  LockKind lockKind_ = LockKind::Shared;
  bool lockKindTold_ = false;
};

}  // namespace keylib
