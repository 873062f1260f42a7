// The values that pass through the platform's facets (keylib/platform/platform.h):
// handles, requests in the terms of the key paths' home platform, and the
// constants that go with them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "keylib/route_ops.h"

namespace keylib {

using OsHandle = int32_t;
inline constexpr OsHandle kInvalidOsHandle = -1;

// Open request in the terms of the key paths' home platform; OpenKey passes
// the caller's values through on routes 0, 2 and 3.
struct OpenRequest {
  uint32_t access = 0;
  uint32_t shareMode = 0;
  uint32_t disposition = 0;
  uint32_t flagsAndAttributes = 0;
};
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kShareRead = 0x1;
inline constexpr uint32_t kShareWrite = 0x2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kAttributeNormal = 0x80;
// What the key commands and the driver-device probe pass.
inline constexpr OpenRequest kKeyOpenRequest{kGenericRead | kGenericWrite,
                                             kShareRead | kShareWrite, kOpenExisting,
                                             kAttributeNormal};
// A volume (drive route, NT family) is always opened so, whatever the caller asked.
inline constexpr OpenRequest kVolumeOpenRequest{kGenericRead | kGenericWrite,
                                                kShareRead | kShareWrite, kOpenExisting, 0};

enum class PlatformFamily { Nt, Win9x };

// One SCSI request as the pass-through buffer carries it.
struct ScsiRequest {
  uint8_t pathId = 0;
  uint8_t targetId = 1;
  uint8_t lun = 0;
  uint8_t cdbLength = 16;
  uint8_t senseInfoLength = 24;
  Direction direction = Direction::In;
  uint32_t timeoutSeconds = 100;
  uint8_t cdb[16] = {};
  uint8_t* data = nullptr;
  uint32_t dataLength = 0;
  uint8_t scsiStatus = 0xFF;  // written by the platform
};

// Event objects for ASPI requests (manual reset, start not signalled).
using EventHandle = intptr_t;
inline constexpr EventHandle kInvalidEvent = 0;

inline constexpr uint8_t kAspiExecScsiCommand = 2;
inline constexpr uint8_t kAspiFlagsOut = 0x50;  // data out, event notification
inline constexpr uint8_t kAspiFlagsIn = 0x48;   // data in, event notification
inline constexpr uint8_t kAspiStatusPending = 0;
inline constexpr uint8_t kAspiStatusCompleted = 1;

// An execute-SCSI-command request. The platform holds the shared pointer for
// as long as the request is in its hands, so a request still pending when the
// library stops waiting stays valid until the ASPI layer is done with it.
struct AspiRequestBlock {
  uint8_t command = kAspiExecScsiCommand;
  uint8_t status = kAspiStatusPending;  // written by the ASPI layer
  uint8_t hostAdapter = 0;
  uint8_t flags = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  uint8_t senseLength = 14;
  uint8_t cdbLength = 16;
  uint8_t cdb[16] = {};
  EventHandle postEvent = kInvalidEvent;
  std::vector<uint8_t> buffer;  // the phase's data, bufferLength = buffer.size()
};

enum class AspiBinding { Bound, LibraryMissing, EntryMissing };

// What asking for a device's own lock gave (DeviceFiles::LockDevice).
enum class DeviceLockOutcome { Locked, Busy, Unlockable };

enum class InterfaceClass { Disk, Hid };
enum class InterfaceStep { Found, NoMoreItems, DetailsFailed };

// A set of present device interfaces of one class. Released by its destructor.
class DeviceInterfaceSet {
 public:
  virtual ~DeviceInterfaceSet() = default;
  // Found: path holds the interface's device path. NoMoreItems: the
  // enumeration is over (or failed). DetailsFailed: the details of the
  // interface at this index could not be allocated or read.
  virtual InterfaceStep PathAt(uint32_t index, std::string& path) = 0;
};

// Drive types.
inline constexpr uint32_t kDriveUnknown = 0;
inline constexpr uint32_t kDriveNoRootDir = 1;
inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;
inline constexpr uint32_t kDriveRemote = 4;
inline constexpr uint32_t kDriveCdrom = 5;
inline constexpr uint32_t kDriveRamdisk = 6;

struct DiskFreeSpace {
  uint32_t sectorsPerCluster = 0;
  uint32_t bytesPerSector = 0;
  uint32_t freeClusters = 0;
  uint32_t totalClusters = 0;
};

inline constexpr uint32_t kFailCriticalErrors = 1;

using LockHandle = intptr_t;
inline constexpr LockHandle kInvalidLock = -1;

// What a try for the named lock found: the lock (kInvalidLock when none was
// taken), and whether that was because another holds it. kInvalidLock and
// not busy: no lock could be made at all.
struct NamedLockTry {
  LockHandle lock = kInvalidLock;
  bool busy = false;
};

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

}  // namespace keylib
