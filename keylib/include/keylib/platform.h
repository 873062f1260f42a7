// The one narrow interface through which the library reaches the operating
// system. A backend is thin: it performs each operation and reports what
// happened; every decision (route, recognition, numbering) lives in the
// portable core. LinuxPlatform is the real backend; keysim::SimulatedMachine
// stands in for a whole machine in tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual PlatformFamily Family() = 0;

  // Device files.
  virtual OsHandle Open(const char* path, const OpenRequest& request) = 0;
  virtual void Close(OsHandle handle) = 0;
  // Return the count transferred, or -1 on failure.
  virtual long Write(OsHandle handle, const uint8_t* bytes, std::size_t count) = 0;
  virtual long Read(OsHandle handle, uint8_t* buffer, std::size_t count) = 0;

  // SCSI pass-through: true when the platform carried the request; the SCSI
  // status is then in request.scsiStatus.
  virtual bool ScsiPassThrough(OsHandle handle, ScsiRequest& request) = 0;

  // ASPI layer (9x family).
  virtual AspiBinding LoadAspi(bool releaseWhenIncomplete) = 0;
  virtual uint32_t AspiSupportInfo() = 0;  // bits 8..15 status, 0..7 adapters
  // Returns the request's status at the moment the send call returns (0 pending).
  virtual uint8_t AspiSend(const std::shared_ptr<AspiRequestBlock>& request) = 0;
  virtual EventHandle CreateEvent() = 0;  // kInvalidEvent when none can be made
  virtual void ResetEvent(EventHandle event) = 0;
  virtual bool WaitEvent(EventHandle event, uint32_t milliseconds) = 0;  // true: signalled
  virtual void CloseEvent(EventHandle event) = 0;

  // HID.
  virtual bool LoadHid() = 0;
  virtual bool HidSetFeature(OsHandle handle, const uint8_t* report, std::size_t size) = 0;
  virtual HidGetOutcome HidGetFeature(OsHandle handle, uint8_t* report, std::size_t size) = 0;
  virtual bool HidGetAttributes(OsHandle handle, uint16_t& vendorId, uint16_t& productId) = 0;

  // Device interface enumeration; nullptr when the system hands out no set.
  virtual std::unique_ptr<DeviceInterfaceSet> OpenInterfaceSet(InterfaceClass cls) = 0;

  // Logical drives. Fills buffer with "X:\\\0" entries and returns the length
  // of the list without its final terminator (may exceed size when too small).
  virtual uint32_t LogicalDriveStrings(char* buffer, uint32_t size) = 0;
  virtual uint32_t DriveType(const char* drive) = 0;  // drive is "E:"
  virtual bool GetDiskFreeSpace(const char* drive, DiskFreeSpace& space) = 0;
  virtual uint32_t SetErrorMode(uint32_t mode) = 0;  // returns the previous mode

  // Named cross-process lock with count 1; waits without a time limit.
  virtual LockHandle AcquireNamedLock(const char* name) = 0;
  virtual void ReleaseNamedLock(LockHandle lock) = 0;

  virtual LocalTime Now() = 0;
  // The system's text for an error number; empty when it has none.
  virtual std::string ErrorText(uint32_t errorNumber) = 0;
  // Appends the parts to the named file (created when missing) as one record
  // that appends from other processes never split. False when the file could
  // not be opened.
  virtual bool AppendRecord(const char* fileName, std::span<const uint8_t> record,
                            std::span<const uint8_t> lineEnd) = 0;

  // Why the last failed Open, ScsiPassThrough or HidGetAttributes failed: the
  // system's error number (ENOENT when the device is not there), 0 when the
  // backend doesn't say. Only read right after the failure.
  virtual int LastErrorNumber() { return 0; }
  // The system's own file behind a key path ("/dev/MyTokvar3"), for messages
  // that name the device; empty when the backend has none.
  virtual std::string DeviceFileName(const char* /*keyPath*/) { return {}; }
};

}  // namespace keylib
