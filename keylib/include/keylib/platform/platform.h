// The narrow door through which the library reaches the operating system,
// in facets (device files, SCSI, HID, drives, the named lock, system, ASPI).
// A backend is thin: it performs each operation and reports what happened;
// every decision (route, recognition, numbering) lives in the portable core.
// LinuxPlatform is the real backend; keysim::SimulatedMachine stands in for a
// whole machine in tests.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "keylib/platform/platform_types.h"

namespace keylib {

// ---- The facets -------------------------------------------------------------
//
// A backend offers the operating system in facets, one concern each; a fake
// implements only the facets its test is about. Each operation says what it
// returns, whether it may block, and under which lock the library calls it:
//
//   key lock  the cross-process named lock "zelk" (keylib/key_lock.h), held
//             around single exchanges with a key;
//   device lock  the lock of the one device an exchange goes through
//             (DeviceFiles::LockDevice), around every exchange, held
//             together with the key lock when that is taken, but never
//             waited for under it;
//   none      no lock of the library's own. A KeyLibrary is used by one thread
//             at a time (its callers take turns), so a backend behind one
//             library is called from one thread at a time, except for the
//             system facet below.
//
// No operation throws; failures are results.

// Opening, reading and writing device files by key path, and finding the
// present device interfaces whose paths these operations open.
class DeviceFiles {
 public:
  // Opens a key path. Returns kInvalidOsHandle when it doesn't open (a path of
  // no known form, no such device, refused); LastErrorNumber then says why.
  // May block while the device's driver answers the open.
  // Lock: none while discovering; around a key command's open, none either
  // (the command takes the key lock only around its exchange).
  virtual OsHandle Open(const char* path, const OpenRequest& request) = 0;
  // Releases a handle Open returned; anything else is ignored. Lock: none.
  virtual void Close(OsHandle handle) = 0;
  // Return the count transferred, or -1 on failure. Block until the device
  // has taken or given the bytes. Lock: the device lock, with the key lock
  // when the command asks for it.
  virtual long Write(OsHandle handle, const uint8_t* bytes, std::size_t count) = 0;
  virtual long Read(OsHandle handle, uint8_t* buffer, std::size_t count) = 0;
  // The device's own lock, on the device behind an opened handle: waits while
  // another open of the same device holds it, at most `wait`. Whoever can
  // open the device can take it and nobody else can, so it keeps apart the
  // exchanges of processes that don't share the key lock (a user who reaches
  // the device but not the key lock's file); the bound keeps such a user from
  // holding everyone else's exchanges for as long as he likes. Locked when
  // taken; Busy when another open still held it after `wait`; Unlockable when
  // the device can't be locked at all (the exchange then goes on without it).
  // Closing the handle, or the end of the process, gives it up.
  // Lock: with `wait` 0, the key lock when the command asks for it; a wait
  // for a device another holds is made without the key lock, which is then
  // only tried (ExchangeLockGuard). Nobody waits for the key lock while
  // holding a device lock, nor for a device while holding the key lock, so
  // no two processes ever wait for each other's locks.
  virtual DeviceLockOutcome LockDevice(OsHandle handle, std::chrono::milliseconds wait) = 0;
  // Gives back the lock LockDevice took on handle. Never blocks. Lock: this
  // device lock, with the key lock when the command took it.
  virtual void UnlockDevice(OsHandle handle) = 0;
  // The key paths of the devices there now whose paths begin with prefix
  // ("\\.\MyTokvar"), in no particular order, added to paths. False when
  // the backend can't tell, or the list would pass limit: whoever asks then
  // opens each name it wants to know about. A path listed here may still
  // fail to open (refused, or gone since); one not listed would fail to open
  // as missing. Reads the system's list of device files, never opens or waits
  // on a device. Lock: none.
  virtual bool ListDevices(std::string_view /*prefix*/, std::size_t /*limit*/,
                           std::vector<std::string>& /*paths*/) {
    return false;
  }
  // A set of the present interfaces of the class; nullptr when the system
  // hands out no set. Reads the system's device lists, never waits on a
  // device. Lock: none.
  virtual std::unique_ptr<DeviceInterfaceSet> OpenInterfaceSet(InterfaceClass cls) = 0;

  // Why the last failed Open, ScsiPassThrough or HidGetAttributes of this
  // backend failed: the system's error number (ENOENT when the device is not
  // there), 0 when the backend doesn't say. Only read right after the
  // failure, from the same thread. Never blocks. Lock: as the failed call.
  virtual int LastErrorNumber() { return 0; }
  // The system's own file behind a key path ("/dev/MyTokvar3"), for messages
  // that name the device; empty when the backend has none. Does not open the
  // device. Lock: none.
  virtual std::string DeviceFileName(const char* /*keyPath*/) { return {}; }

 protected:
  ~DeviceFiles() = default;
};

// SCSI requests through an opened disk or volume handle.
class ScsiTransport {
 public:
  // True when the platform carried the request; the SCSI status is then in
  // request.scsiStatus (a transport failure is not a good status). False when
  // it could not be carried (LastErrorNumber says why). Blocks until the
  // device answers or request.timeoutSeconds have passed.
  // Lock: the key lock (a drive's INQUIRY always, a key command when it asks).
  virtual bool ScsiPassThrough(OsHandle handle, ScsiRequest& request) = 0;

 protected:
  ~ScsiTransport() = default;
};

// HID feature reports and device attributes.
class HidDevices {
 public:
  // True when the HID entry points are there; the library calls the other
  // operations only after it said so. Never blocks. Lock: none.
  virtual bool LoadHid() = 0;
  // report points at size bytes, byte 0 the report id. Block until the device
  // takes or gives the report, or the system's time limit (TimedOut).
  // Lock: the key lock when the command asks for it, none otherwise.
  virtual bool HidSetFeature(OsHandle handle, const uint8_t* report, std::size_t size) = 0;
  virtual HidGetOutcome HidGetFeature(OsHandle handle, uint8_t* report, std::size_t size) = 0;
  // The device's vendor and product ids; also on a handle opened with no
  // access rights. False when unknown (LastErrorNumber may say why). Does not
  // wait on the device. Lock: none.
  virtual bool HidGetAttributes(OsHandle handle, uint16_t& vendorId, uint16_t& productId) = 0;

 protected:
  ~HidDevices() = default;
};

// Drive letters and the volumes behind them.
class LogicalDrives {
 public:
  // Fills buffer with "X:\\\0" entries and returns the length of the list
  // without its final terminator (may exceed size when too small). Reads the
  // system's device lists. Lock: none.
  virtual uint32_t LogicalDriveStrings(char* buffer, uint32_t size) = 0;
  // One of the kDrive* types; drive is "E:". Lock: none.
  virtual uint32_t DriveType(const char* drive) = 0;
  // The volume's geometry; false when it can't be measured. May block on the
  // volume's first read; a backend that can tell from the volume's size that
  // it holds no key's geometry (key_volume.h) may fail without reading it.
  // Lock: none.
  virtual bool GetDiskFreeSpace(const char* drive, DiskFreeSpace& space) = 0;
  // Sets the critical-error mode and returns the previous one. Never blocks.
  // Lock: none.
  virtual uint32_t SetErrorMode(uint32_t mode) = 0;

 protected:
  ~LogicalDrives() = default;
};

// The named cross-process lock of count 1.
class NamedLocks {
 public:
  // Waits without a time limit until the lock is this process's; returns
  // kInvalidLock when no lock could be made (the caller then goes on without
  // one). Lock: none (it is the key lock being taken).
  virtual LockHandle AcquireNamedLock(const char* name) = 0;
  // The same without waiting: the lock when nobody held it, busy when
  // another did. Never blocks, so it may be called while holding a device
  // lock. Lock: none, or the device lock just waited for.
  virtual NamedLockTry TryNamedLock(const char* name) = 0;
  // Releases a lock AcquireNamedLock or TryNamedLock returned. Never blocks.
  virtual void ReleaseNamedLock(LockHandle lock) = 0;

 protected:
  ~NamedLocks() = default;
};

// The platform family, the time, error texts and records. The error reports
// (keylib/error_log.h) call these from any thread: ErrorText under the
// reporter's state mutex, Now and AppendRecord under its log mutex.
class SystemServices {
 public:
  // Never blocks. Lock: none.
  virtual PlatformFamily Family() = 0;
  virtual LocalTime Now() = 0;
  // The system's text for an error number; empty when it has none.
  virtual std::string ErrorText(uint32_t errorNumber) = 0;
  // Appends the parts to the named file (created when missing) as one record
  // that appends from other processes never split. False when the file could
  // not be opened, or when another process kept it locked past a bounded wait
  // (the record is then dropped, and a diagnostic says so).
  virtual bool AppendRecord(const char* fileName, std::span<const uint8_t> record,
                            std::span<const uint8_t> lineEnd) = 0;

 protected:
  ~SystemServices() = default;
};

// The ASPI layer of the 9x family and its event objects. A backend without
// one has no such facet: the library then finds the ASPI library missing.
class AspiLayer {
 public:
  // Binds the ASPI entry points; the library calls it once per process and
  // uses the other operations only after Bound. Lock: none.
  virtual AspiBinding LoadAspi(bool releaseWhenIncomplete) = 0;
  // Bits 8..15 status, 0..7 adapters. Never blocks. Lock: none.
  virtual uint32_t AspiSupportInfo() = 0;
  // Hands the request over and returns its status at the moment the send call
  // returns (0 pending); a pending request completes later and signals its
  // post event. Never waits for the device. Lock: the key lock around a key
  // command when it asks, and around an INQUIRY when the settings say.
  virtual uint8_t AspiSend(const std::shared_ptr<AspiRequestBlock>& request) = 0;
  // kInvalidEvent when none can be made. Lock: none.
  virtual EventHandle CreateEvent() = 0;
  virtual void ResetEvent(EventHandle event) = 0;
  // True: signalled. Blocks for at most milliseconds. Lock: as AspiSend.
  virtual bool WaitEvent(EventHandle event, uint32_t milliseconds) = 0;
  // Releases an event CreateEvent made. Lock: as AspiSend.
  virtual void CloseEvent(EventHandle event) = 0;

 protected:
  ~AspiLayer() = default;
};

// ---- The platform -------------------------------------------------------------

// The facets one backend offers. LinuxPlatform and keysim::SimulatedMachine
// implement each facet they have and return themselves (PlatformOf below).
class Platform {
 public:
  virtual ~Platform() = default;

  virtual DeviceFiles& Files() = 0;
  virtual ScsiTransport& Scsi() = 0;
  virtual HidDevices& Hid() = 0;
  virtual LogicalDrives& Drives() = 0;
  virtual NamedLocks& Locks() = 0;
  virtual SystemServices& System() = 0;
  // nullptr: the backend has no ASPI layer.
  virtual AspiLayer* Aspi() { return nullptr; }
};

// The usual backend: one object that implements each facet it has and hands
// itself out for each; it has ASPI when it is an AspiLayer too.
//   class MyBackend : public PlatformOf<MyBackend>, public DeviceFiles, ... {};
template <typename Backend>
class PlatformOf : public Platform {
 public:
  DeviceFiles& Files() override { return Self(); }
  ScsiTransport& Scsi() override { return Self(); }
  HidDevices& Hid() override { return Self(); }
  LogicalDrives& Drives() override { return Self(); }
  NamedLocks& Locks() override { return Self(); }
  SystemServices& System() override { return Self(); }
  AspiLayer* Aspi() override {
    if constexpr (std::is_base_of_v<AspiLayer, Backend>) {
      return &Self();
    } else {
      return nullptr;
    }
  }

 private:
  Backend& Self() { return static_cast<Backend&>(*this); }
};

}  // namespace keylib
