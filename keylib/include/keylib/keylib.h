// The key library: finds keys, opens them and sends them commands.
//
// One KeyLibrary per process holds the process-wide state (platform family,
// ASPI and HID bindings) over a Platform backend and the program's Settings.
// Every operation is self-contained: a caller locates key n, then passes its
// key path to any command. Failures come back as result codes.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keylib/driver_devices.h"
#include "keylib/error_log.h"
#include "keylib/key_lock.h"
#include "keylib/key_sizes.h"
#include "keylib/network.h"
#include "keylib/platform/platform.h"
#include "keylib/protocol.h"
#include "keylib/remote_protocol.h"
#include "keylib/result_codes.h"
#include "keylib/route_ops.h"
#include "keylib/run_time.h"
#include "keylib/search_diagnostics.h"
#include "keylib/settings.h"

namespace keylib {

inline constexpr const char* MassStoragePrefix =
    "\\\\?\\usbstor#disk&ven_tokvar&prod_tokvarco._&rev_2.00";
// How many keys LocateAll asks a key service for at most (a service that never
// says "no more" must not keep it asking).
inline constexpr int32_t kMaxRemoteKeys = 1024;

// The standard INQUIRY by which the search tells a mass-storage key from other
// disks: the 36 bytes a key answers, the request (a six-byte CDB in a 16-byte
// buffer; returns its length) and the test of an answer.
inline constexpr uint8_t kInquiryOpcode = 0x12;
inline constexpr uint8_t kInquiryLength = 36;
extern const uint8_t KeyInquiryData[kInquiryLength];
uint8_t WriteInquiryCdb(uint8_t (&cdb)[16]);
bool IsKeyInquiryAnswer(const uint8_t* data, std::size_t length);

// Where remote mode finds the key service: a host name or numeric address,
// and a TCP port.
struct RemoteService {
  std::string host;
  uint16_t port = remote::kDefaultPort;
};

class RemoteClient;
class KeptKeys;

struct OpenedKey {
  TransportRoute route;
  KeyHandle handle;
};

class KeyLibrary {
 public:
  KeyLibrary(Platform& os, const Settings& settings);
  ~KeyLibrary();
  KeyLibrary(const KeyLibrary&) = delete;
  KeyLibrary& operator=(const KeyLibrary&) = delete;

  Platform& os() { return os_; }
  const Settings& settings() const { return settings_; }

  // Remote mode: from now on LocateKey, ReadIdVersion, ReadLongId and
  // ReadRunTime go to the key service through network; InitKey and
  // RunCommand stay local. No program switches it on by itself.
  //
  // One connection carries request after request; it is closed (through
  // network) by UseLocalKeys, by the next UseRemoteService and when the
  // library ends, so network must outlive all three: declare it before the
  // library. A connection the service closed meanwhile is opened again.
  void UseRemoteService(const RemoteService& service, Network& network);
  void UseLocalKeys();
  bool IsRemote() const { return remote_ != nullptr; }
  // The error reports of remote mode ("ServerLog.txt").
  ErrorReporter& errorReporter() { return errors_; }

  // Transport routes.
  void DetectPlatformFamily();
  bool IsNtFamily() const { return isNt_; }
  TransportRoute SelectRoute(const char* path) const;
  OpenedKey OpenKey(const char* path, const OpenRequest& request);
  void CloseKey(TransportRoute route, KeyHandle handle);
  // The device file an opened key's value stands for; kInvalidOsHandle for
  // none (nothing opened, or an adapter and target on the 9x family).
  OsHandle DeviceFileOf(TransportRoute route, KeyHandle handle) const;
  int32_t BindAspi();
  bool BindHid();
  RouteOperations& routes();  // the route operations ExchangeCommand uses

  // Discovery. path is the caller's buffer of kKeyPathSize bytes.
  int32_t LocateKey(int32_t n, char* path);
  int32_t LocateHidKey(int32_t n, int32_t& counter, char* path);
  // Every key in one search: paths[n] is the key path LocateKey(n) gives, in
  // the same order, found by walking each route once instead of once per key.
  // Returns 0 when the numbering is complete (paths may be empty: no key). In
  // remote mode the service is asked for keys 0, 1, ... (its protocol numbers
  // one key per request, at most kMaxRemoteKeys), and a failure of the service
  // (-1088, -1089, -2003 or its own code) comes back with the keys before it.
  // LastSearchDiagnostics then holds what the whole search passed over.
  int32_t LocateAll(std::vector<std::string>& paths);
  // The same for LocateHidKey: paths[n] is its path of HID key n. Returns 0
  // when the enumeration ended normally, -90005 or -90006 as LocateHidKey
  // does, with the keys before the failure.
  int32_t LocateAllHid(std::vector<std::string>& paths);
  int32_t ScanDiskInterfaces(int32_t n, int32_t& counter, char* path);
  int32_t ScanDriveLetters(int32_t n, int32_t& counter, char* path);
  int32_t ScanAspiTargets(int32_t n, int32_t& counter, char* path);
  int32_t ScanDriverDevices(int32_t n, int32_t& counter, char* path);
  int32_t ProbeDriveInquiry(const char* drive);
  int32_t ProbeAspiInquiry(uint8_t adapter, uint8_t target);

  // Why the last LocateKey or LocateHidKey passed over devices that exist
  // (each call starts afresh). Only the devices the search met before it
  // stopped are there: after -53 that is every device it tried.
  const std::vector<SearchDiagnostic>& LastSearchDiagnostics() const { return diagnostics_; }
  // The system's error number of the last OpenKey that failed to open, 0
  // after one that opened (a command's -51 is explained by it).
  int LastOpenErrorNumber() const { return lastOpenError_; }
  // The same, as a diagnostic naming the key path's device.
  SearchDiagnostic DescribeOpenFailure(const char* path);
  // EBUSY when the last key command made no exchange because another open
  // kept the key's device locked past the wait (its -50 is not the key's
  // answer); 0 after any other command.
  int LastCommandErrorNumber() const { return lastCommandError_; }
  // One line on why an operation on path gave result: the last search's
  // reasons after -53, the failed open's after -51, a busy device's after
  // -50; empty when there is none.
  std::string ExplainResult(int32_t result, const char* path);

  // Key commands: outputs first, the key path last.
  int32_t InitKey(const char* path);
  int32_t ReadIdVersion(uint32_t& id, int32_t& version, const char* path, bool lock);
  int32_t ReadLongId(uint8_t* longId /*kLongIdSize*/, char* text /*kLongIdTextSize*/,
                     const char* path);
  int32_t ReadRunTime(uint32_t& periods, uint32_t& countdown, const char* path);
  // Buffers of kRunTimePartSize bytes each; written whatever the result.
  int32_t ReadRunTimeText(char* years, char* months, char* days, char* hours, char* minutes,
                          char* seconds, const char* path);

  // One command on an opened key path under the common sequence; used by the
  // commands above and by libzelk. receiveData holds receiveLength bytes. No
  // data is sent: a block whose sendLength is not 0 is refused (-50), unsent.
  int32_t RunCommand(const char* path, const CommandBlock& block, bool lock,
                     uint8_t* receiveData, StatusReply& status);

  // For a caller that sends command after command (the key service): from
  // now on a command opens its key path only when no handle of it is kept,
  // and keeps the handle afterwards (at most 64 paths, the least recently
  // used closed first). When the first transfer fails on a kept handle
  // (its device was unplugged or replaced: nothing reached a key), the path
  // is opened afresh and the exchange made once more; a handle on which a
  // transfer failed is not kept. Results and diagnostics are those of
  // opening for every command. KeepKeysOpen(false) and CloseKeptKeys close
  // the kept handles, as the library's end does.
  void KeepKeysOpen(bool keep);
  void CloseKeptKeys();
  // How long a command waits for another open's hold on its key's device
  // (kDeviceLockWait unless set). 0: the device is tried once, and a busy
  // one fails the command at once (LastCommandErrorNumber EBUSY), for a
  // caller that goes on with other keys and asks again.
  void SetDeviceLockWait(std::chrono::milliseconds wait) { deviceLockWait_ = wait; }

 private:
  class PlatformRoutes;
  struct Transfers {
    bool firstFailed = false;
    bool anyFailed = false;
  };
  Platform& os_;
  Settings settings_;
  bool isNt_ = true;
  bool aspiAttempted_ = false;
  int32_t aspiBinding_ = kResultAspiNotLoaded;
  bool hidAttempted_ = false;
  bool hidBound_ = false;
  std::unique_ptr<PlatformRoutes> routes_;
  ErrorReporter errors_;
  std::unique_ptr<RemoteClient> remote_;
  std::unique_ptr<KeptKeys> kept_;  // null unless keys are kept open
  std::vector<SearchDiagnostic> diagnostics_;
  int lastOpenError_ = 0;
  int lastCommandError_ = 0;
  std::chrono::milliseconds deviceLockWait_ = kDeviceLockWait;
  // A diagnostic naming the device behind path and why (errorNumber).
  SearchDiagnostic DescribeDeviceError(const char* path, int errorNumber);
  // Called with the key path of each key a walk recognises, in its order;
  // true stops the walk. Each walk returns 0 when found stopped it, its own
  // result otherwise; the Scan and Locate operations number what they meet.
  using KeyFound = std::function<bool(std::string_view path)>;
  int32_t WalkKeys(const KeyFound& found);  // the routes in the search's order
  int32_t WalkDiskInterfaces(const KeyFound& found);
  int32_t WalkDriveLetters(const KeyFound& found);
  int32_t WalkAspiTargets(const KeyFound& found);
  int32_t WalkDriverDevices(const KeyFound& found);
  int32_t WalkHidKeys(const KeyFound& found);
  // Keeps why the search passed over path; errorNumber 0 with NotAKey.
  void NotePassedOver(const char* path, PassOverReason reason, int errorNumber);
  // Keeps the reason of a failed open, unless the device is simply not there.
  void NoteFailedOpen(const char* path);
  OpenedKey OpenKeyPath(const char* path, const OpenRequest& request);
  // One exchange on an opened key under the command's locks.
  Transfers ExchangeOn(const OpenedKey& key, const BlockBytes& bytes, bool lock,
                       uint8_t* receiveData, StatusReply& status);
  int32_t RunOnKeptKey(const char* path, const BlockBytes& bytes, bool lock,
                       uint8_t* receiveData, StatusReply& status);
  // Search steps on one device; a failed open or attribute read is noted.
  bool DriverDeviceOpens(const char* name);
  bool IsHidKey(const char* devicePath);
};

// An opened key path, closed as CloseKey closes it when the scope ends.
class OpenedKeyGuard {
 public:
  OpenedKeyGuard(KeyLibrary& lib, const char* path, const OpenRequest& request)
      : lib_(lib), key_(lib.OpenKey(path, request)) {}
  ~OpenedKeyGuard() { lib_.CloseKey(key_.route, key_.handle); }
  OpenedKeyGuard(const OpenedKeyGuard&) = delete;
  OpenedKeyGuard& operator=(const OpenedKeyGuard&) = delete;

  const OpenedKey& get() const { return key_; }

 private:
  KeyLibrary& lib_;
  OpenedKey key_;
};

// Pure helpers used by the commands and testable on their own.
bool PrefixMatches(const char* path, const char* prefix, bool ignoreCase);
void FormatLongIdText(const uint8_t* longId, char* text /*kLongIdTextSize*/);
void HidPathPrefix(uint16_t vendorId, uint16_t productId, char* out /*at least 32*/);

}  // namespace keylib
