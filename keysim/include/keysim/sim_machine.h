// A whole simulated machine behind keylib::Platform: disk interfaces, drive
// letters, ASPI host adapters, driver devices and HID devices, each of which
// may hold an emulated key, plus failures that can be switched on and a
// record of what the library did (opens, lock use, error-mode calls).
//
//   keysim::EmulatedKey key;
//   keysim::SimulatedMachine machine;              // NT family
//   machine.AddKeyDrive('E', key);
//   machine.AddDriverKey(3, key);
//   keylib::KeyLibrary lib(machine, keylib::presets::Lockinfo());
//
// Paths open case-insensitively, as on the key paths' home platform. Handles
// handed out start at 100, so small values (a 9x adapter-and-target value)
// are never valid handles. The named lock is in-process: another thread
// waits for it; the same thread asking again is recorded as a nesting error
// and does not block. A device's own lock (LockDevice) belongs to the handle
// that took it, as a lock on an open file does: another handle of the same
// device waits, closing the handle gives it up. It may be taken without the
// named lock; waiting for the named lock, or giving it back, while holding it
// is recorded as an order error (trying for it, TryNamedLock, is not: that
// never waits); waiting for it while holding the named lock is recorded too
// (deviceWaitsUnderLock).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontends.h"
#include "key_model.h"
#include "keylib/key_volume.h"
#include "keylib/platform/platform.h"

namespace keysim {

// "\\?\usbstor#disk&ven_tokvar&prod_tokvarco._&rev_2.00#<instance>#{53f56307-...}"
std::string MassStorageInterfacePath(const std::string& instance);
// "\\?\hid#vid_<vid>&pid_<pid>#<instance>#{4d1e55b2-...}", lower-case hex.
std::string HidInterfacePath(uint16_t vendorId, uint16_t productId, const std::string& instance);

struct OpenAttempt {
  std::string path;
  keylib::OpenRequest request;
  bool opened = false;
  bool underLock = false;  // the named lock was held at the time
};

class SimulatedMachine : public keylib::PlatformOf<SimulatedMachine>,
                         public keylib::DeviceFiles,
                         public keylib::ScsiTransport,
                         public keylib::HidDevices,
                         public keylib::LogicalDrives,
                         public keylib::NamedLocks,
                         public keylib::SystemServices,
                         public keylib::AspiLayer {
 public:
  explicit SimulatedMachine(keylib::PlatformFamily family = keylib::PlatformFamily::Nt);
  ~SimulatedMachine() override;
  SimulatedMachine(const SimulatedMachine&) = delete;
  SimulatedMachine& operator=(const SimulatedMachine&) = delete;

  // ---- Building the machine ------------------------------------------------
  void SetFamily(keylib::PlatformFamily family);

  // A disk interface with the given device path. key != nullptr: a mass-storage
  // key answers behind it; nullptr: a disk that is not a key.
  void AddDiskInterface(const std::string& path, EmulatedKey* key = nullptr);
  // A key's disk interface with a generated instance; returns its path.
  std::string AddMassStorageKey(EmulatedKey& key);
  // An interface of the class, at this position, whose details can't be read.
  void AddUnreadableInterface(keylib::InterfaceClass cls);

  // A drive letter. key != nullptr: the device behind it is a mass-storage key
  // answering INQUIRY with the given product revision ("1.00" is a key);
  // nullptr: an ordinary disk that answers INQUIRY as another product.
  void AddDrive(char letter, uint32_t driveType, uint32_t sectorsPerCluster,
                uint32_t totalClusters, EmulatedKey* key = nullptr,
                const std::string& revision = "1.00");
  // Shorthand: a removable drive of the key geometry holding the key.
  void AddKeyDrive(char letter, EmulatedKey& key) {
    AddDrive(letter, keylib::kDriveRemovable, keylib::kKeySectorsPerCluster, keylib::kKeyTotalClusters, &key);
  }
  void FailFreeSpace(char letter);  // the drive's free-space query fails
  // LogicalDriveStrings reports this length whatever the list holds.
  void ForceDriveListLength(uint32_t length) { forcedDriveListLength_ = length; }

  // ASPI (9x family). Adapters are numbered from 0 in the order added.
  uint8_t AddAspiAdapter();
  void AddAspiTarget(uint8_t adapter, uint8_t target, EmulatedKey* key,
                     const std::string& revision = "1.00");
  void SetAspiLibrary(keylib::AspiBinding binding) { aspiLibrary_ = binding; }
  void SetAspiSupportStatus(uint8_t status) { aspiSupportStatus_ = status; }
  // true: every request stays pending for ever (the request block is kept).
  void SetAspiNeverCompletes(bool never) { aspiNeverCompletes_ = never; }
  // true: the send call completes the request at once (returns 1); false
  // (default): it returns 0 and the request completes when its event is waited for.
  void SetAspiCompletesAtOnce(bool atOnce) { aspiAtOnce_ = atOnce; }
  void FailEventCreation(bool fail) { failEvents_ = fail; }

  // Driver devices "\\.\MyTokvar<number>".
  void AddDriverKey(int number, EmulatedKey& key);
  void AddDriverDevice(int number);  // opens, but nothing answers

  // HID devices; returns the interface path.
  std::string AddHidKey(uint16_t vendorId, uint16_t productId, EmulatedKey* key);
  void FailHidAttributes(const std::string& path);
  void SetHidLibraryMissing(bool missing) { hidMissing_ = missing; }

  // Injected failures.
  void FailInterfaceSet(keylib::InterfaceClass cls, bool fail = true);
  // ListDevices answers false: the machine can't list its device files.
  void RefuseDeviceListing(bool refuse = true) { refuseDeviceListing_ = refuse; }
  // That path no longer opens, or no device holding the key; as on a real
  // machine, handles opened before stay dead after a Replug.
  void Unplug(const std::string& path);
  void Unplug(EmulatedKey& key);
  void Replug(EmulatedKey& key);
  // The device at that path exists but refuses to open for this user.
  void DenyAccess(const std::string& path);
  void SetLocalTime(const keylib::LocalTime& time) { now_ = time; }
  void FailFileAppends(bool fail) { failAppends_ = fail; }

  // ---- Records ----------------------------------------------------------------
  std::vector<OpenAttempt> openAttempts() const;
  bool WasOpened(const std::string& path) const;  // an attempt on that path
  // One line per notable call, in order: "list <prefix>", "open <path>", "close",
  // "freespace E:", "errormode <m>", "scsi <opcode hex>", "lock", "unlock",
  // "aspi <adapter>:<target>", "wait <ms>", "hidattr", "lock device",
  // "unlock device", "device busy" (another handle kept the device locked for
  // longer than the wait).
  std::vector<std::string> trace() const;
  int lockAcquisitions() const;
  int lockNestingErrors() const;
  bool lockHeld() const;
  int closesUnderLock() const;
  int deviceLockAcquisitions() const;
  int deviceLocksHeld() const;       // device locks taken and not yet given up
  // The key lock waited for or given back while the same thread held a
  // device lock: the order that could make two processes wait for each other.
  int deviceLockOrderErrors() const;
  // Waits for a device another handle held, made while the same thread held
  // the key lock: every other exchange then waits for that device too.
  int deviceWaitsUnderLock() const;
  // Blocks until some thread waits in LockDevice for a device another handle
  // holds, at most `limit`; false when none came.
  bool AwaitDeviceWaiter(std::chrono::milliseconds limit);
  int opensUnderLock() const;
  std::vector<uint32_t> errorModeCalls() const;
  int openHandles() const;    // handles opened and not yet closed
  // Blocks until at most `count` handles are open, at most `limit`; false
  // when more still were.
  bool AwaitOpenHandles(int count, std::chrono::milliseconds limit);
  int openEvents() const;     // events created and not yet closed
  int openSets() const;       // interface sets not yet released
  int badCloses() const;      // Close of a value that is no open handle
  int aspiLoadCalls() const;
  int hidLoadCalls() const;
  int unboundCalls() const;   // ASPI/HID entry used without a successful load
  std::optional<keylib::ScsiRequest> lastScsiRequest() const;
  std::vector<uint32_t> eventWaits() const;  // the wait times asked for
  std::vector<uint8_t> fileContents(const std::string& name) const;
  void ClearRecords();

  // ---- keylib::Platform: every facet, ASPI included -----------------------------
  // Lists the devices that would open or be refused (not unplugged ones),
  // matching the prefix in any case, as Open matches paths; traced as
  // "list <prefix>".
  bool ListDevices(std::string_view prefix, std::size_t limit, std::vector<std::string>& paths) override;
  keylib::OsHandle Open(const char* path, const keylib::OpenRequest& request) override;
  int LastErrorNumber() override;  // of the last failed Open: ENOENT or EACCES
  void Close(keylib::OsHandle handle) override;
  keylib::DeviceLockOutcome LockDevice(keylib::OsHandle handle,
                                       std::chrono::milliseconds wait) override;
  void UnlockDevice(keylib::OsHandle handle) override;
  long Write(keylib::OsHandle handle, const uint8_t* bytes, std::size_t count) override;
  long Read(keylib::OsHandle handle, uint8_t* buffer, std::size_t count) override;
  std::unique_ptr<keylib::DeviceInterfaceSet> OpenInterfaceSet(keylib::InterfaceClass cls) override;
  bool ScsiPassThrough(keylib::OsHandle handle, keylib::ScsiRequest& request) override;
  bool LoadHid() override;
  bool HidSetFeature(keylib::OsHandle handle, const uint8_t* report, std::size_t size) override;
  keylib::HidGetOutcome HidGetFeature(keylib::OsHandle handle, uint8_t* report,
                                      std::size_t size) override;
  bool HidGetAttributes(keylib::OsHandle handle, uint16_t& vendorId,
                        uint16_t& productId) override;
  uint32_t LogicalDriveStrings(char* buffer, uint32_t size) override;
  uint32_t DriveType(const char* drive) override;
  bool GetDiskFreeSpace(const char* drive, keylib::DiskFreeSpace& space) override;
  uint32_t SetErrorMode(uint32_t mode) override;
  keylib::LockHandle AcquireNamedLock(const char* name) override;
  keylib::NamedLockTry TryNamedLock(const char* name) override;  // "lock" when taken
  void ReleaseNamedLock(keylib::LockHandle lock) override;
  keylib::PlatformFamily Family() override;
  keylib::LocalTime Now() override;
  std::string ErrorText(uint32_t errorNumber) override;
  bool AppendRecord(const char* fileName, std::span<const uint8_t> record,
                    std::span<const uint8_t> lineEnd) override;
  keylib::AspiBinding LoadAspi(bool releaseWhenIncomplete) override;
  uint32_t AspiSupportInfo() override;
  uint8_t AspiSend(const std::shared_ptr<keylib::AspiRequestBlock>& request) override;
  keylib::EventHandle CreateEvent() override;
  void ResetEvent(keylib::EventHandle event) override;
  bool WaitEvent(keylib::EventHandle event, uint32_t milliseconds) override;
  void CloseEvent(keylib::EventHandle event) override;

 private:
  struct Device;  // one thing that can be opened or addressed
  friend class SimInterfaceSet;
  Device* FindByPath(const std::string& path);
  Device* FindByHandle(keylib::OsHandle handle);
  // The device behind an open handle that still reaches it, else nullptr.
  Device* ReachableByHandle(keylib::OsHandle handle);
  void SeverHandlesOf(const Device& device);
  Device* AspiTarget(uint8_t adapter, uint8_t target);
  Device& NewDevice();
  void Note(std::string line);
  bool CompleteAspi(keylib::AspiRequestBlock& request);

  mutable std::recursive_mutex mutex_;
  keylib::PlatformFamily family_;
  std::vector<std::unique_ptr<Device>> devices_;
  struct OpenFile {
    Device* device;
    std::unique_ptr<DriverSession> session;  // driver devices only
    bool severed = false;  // its device was unplugged since: dead for good
  };
  std::map<keylib::OsHandle, OpenFile> handles_;
  std::condition_variable_any handleClosed_;  // with mutex_
  keylib::OsHandle nextHandle_ = 100;
  int lastOpenError_ = 0;
  uint8_t aspiAdapters_ = 0;
  keylib::AspiBinding aspiLibrary_ = keylib::AspiBinding::Bound;
  bool aspiLoaded_ = false;
  uint8_t aspiSupportStatus_ = 1;
  bool aspiNeverCompletes_ = false;
  bool aspiAtOnce_ = false;
  bool failEvents_ = false;
  std::map<keylib::EventHandle, bool> events_;  // signalled?
  keylib::EventHandle nextEvent_ = 1;
  std::vector<std::shared_ptr<keylib::AspiRequestBlock>> pendingAspi_;
  bool hidMissing_ = false;
  bool hidLoaded_ = false;
  bool failDiskSet_ = false;
  bool failHidSet_ = false;
  bool refuseDeviceListing_ = false;
  std::optional<uint32_t> forcedDriveListLength_;
  uint32_t errorMode_ = 0;
  keylib::LocalTime now_{2015, 3, 5, 9, 4, 7};
  bool failAppends_ = false;
  std::map<std::string, std::vector<uint8_t>> files_;
  int nextInstance_ = 0;
  int openSetCount_ = 0;

  // Records.
  std::vector<OpenAttempt> opens_;
  std::vector<std::string> trace_;
  std::vector<uint32_t> errorModeCalls_;
  std::vector<uint32_t> eventWaits_;
  std::optional<keylib::ScsiRequest> lastScsi_;
  int closesUnderLock_ = 0;
  int badCloses_ = 0;
  int aspiLoadCalls_ = 0;
  int hidLoadCalls_ = 0;
  int unboundCalls_ = 0;

  // The named lock.
  mutable std::mutex lockMutex_;
  std::condition_variable lockFree_;
  bool lockTaken_ = false;
  std::thread::id lockOwner_;
  int lockAcquisitions_ = 0;
  int lockNesting_ = 0;
  // The devices' own locks: the handle holding each and the thread that took
  // it, under lockMutex_.
  struct DeviceLockHolder {
    keylib::OsHandle handle;
    std::thread::id thread;
  };
  std::map<const Device*, DeviceLockHolder> deviceLocks_;
  bool HoldsADeviceLock() const;  // the calling thread; with lockMutex_ held
  std::condition_variable deviceFree_;
  int deviceLockAcquisitions_ = 0;
  int deviceLockOrderErrors_ = 0;
  int deviceWaitsUnderLock_ = 0;
  int deviceWaiters_ = 0;  // threads in LockDevice waiting for another handle's lock
  std::condition_variable deviceWaiterCame_;
  bool HoldsTheNamedLock() const;  // the calling thread; with lockMutex_ held
  void DropDeviceLock(keylib::OsHandle handle);  // with lockMutex_ held
};

}  // namespace keysim
