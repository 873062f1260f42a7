// LocateKey, LocateAll and the numbering of the discovery steps, and the walks
// that need no SCSI request: disk interfaces, driver devices and HID devices.
#include <bitset>
#include <charconv>
#include <cstring>

#include "keylib/key_path.h"
#include "keylib/keylib.h"
#include "keylib/platform/platform_owners.h"
#include "keylib/remote_client.h"

namespace keylib {

void KeyLibrary::NotePassedOver(const char* path, PassOverReason reason, int errorNumber) {
  if (diagnostics_.size() >= kMaxSearchDiagnostics) return;
  diagnostics_.push_back({path, os_.Files().DeviceFileName(path), reason, errorNumber});
}

void KeyLibrary::NoteFailedOpen(const char* path) {
  const int errorNumber = os_.Files().LastErrorNumber();
  if (!IsMissingDevice(errorNumber)) NotePassedOver(path, ReasonForError(errorNumber), errorNumber);
}

SearchDiagnostic KeyLibrary::DescribeDeviceError(const char* path, int errorNumber) {
  return {path != nullptr ? path : "", os_.Files().DeviceFileName(path),
          ReasonForError(errorNumber), errorNumber};
}

SearchDiagnostic KeyLibrary::DescribeOpenFailure(const char* path) {
  return DescribeDeviceError(path, lastOpenError_);
}

std::string KeyLibrary::ExplainResult(int32_t result, const char* path) {
  if (result == kResultNoSuchKey) return ExplainSearch(diagnostics_);
  if (result == kResultPathNotOpened && lastOpenError_ != 0)
    return DescribeDiagnostic(DescribeOpenFailure(path));
  if (result == kResultNotConfirmed && lastCommandError_ != 0)
    return DescribeDiagnostic(DescribeDeviceError(path, lastCommandError_));
  return {};
}

namespace {

// The numbering of the search: the key counter runs on from one route to the
// next; key n is the one met while the counter equals n.
class NumberedKey {
 public:
  NumberedKey(int32_t n, int32_t& counter, char* path) : n_(n), counter_(counter), path_(path) {}
  bool operator()(std::string_view found) {
    if (counter_ != n_) {
      ++counter_;
      return false;
    }
    CopyKeyPath(found, path_);
    return true;
  }

 private:
  int32_t n_;
  int32_t& counter_;
  char* path_;
};

// Every key a walk meets, in its order.
std::function<bool(std::string_view)> CollectInto(std::vector<std::string>& paths) {
  return [&paths](std::string_view found) {
    paths.emplace_back(found);
    return false;
  };
}

}  // namespace

int32_t KeyLibrary::LocateKey(int32_t n, char* path) {
  DetectPlatformFamily();
  diagnostics_.clear();
  if (remote_) return remote_->LocateKey(n, path);
  std::memset(path, 0, 4);
  int32_t counter = 0;
  return WalkKeys(NumberedKey(n, counter, path)) == kResultSuccess ? kResultSuccess
                                                                   : kResultNoSuchKey;
}

int32_t KeyLibrary::LocateAll(std::vector<std::string>& paths) {
  DetectPlatformFamily();
  diagnostics_.clear();
  paths.clear();
  if (remote_) {
    char path[kKeyPathSize];
    for (int32_t n = 0; n < kMaxRemoteKeys; ++n) {
      const int32_t result = remote_->LocateKey(n, path);
      if (result == kResultNoSuchKey) break;
      if (result != kResultSuccess) return result;
      paths.emplace_back(path);
    }
    return kResultSuccess;
  }
  WalkKeys(CollectInto(paths));
  return kResultSuccess;
}

// Disk interfaces, then drive letters (ASPI targets on the 9x family), then
// driver devices; whatever ends a route, the next one is walked.
int32_t KeyLibrary::WalkKeys(const KeyFound& found) {
  if (WalkDiskInterfaces(found) == kResultSuccess) return kResultSuccess;
  const int32_t middle = isNt_ ? WalkDriveLetters(found) : WalkAspiTargets(found);
  if (middle == kResultSuccess) return kResultSuccess;
  return WalkDriverDevices(found);
}

int32_t KeyLibrary::ScanDiskInterfaces(int32_t n, int32_t& counter, char* path) {
  return WalkDiskInterfaces(NumberedKey(n, counter, path));
}

int32_t KeyLibrary::ScanDriveLetters(int32_t n, int32_t& counter, char* path) {
  return WalkDriveLetters(NumberedKey(n, counter, path));
}

int32_t KeyLibrary::ScanAspiTargets(int32_t n, int32_t& counter, char* path) {
  return WalkAspiTargets(NumberedKey(n, counter, path));
}

int32_t KeyLibrary::ScanDriverDevices(int32_t n, int32_t& counter, char* path) {
  return WalkDriverDevices(NumberedKey(n, counter, path));
}

int32_t KeyLibrary::WalkDiskInterfaces(const KeyFound& found) {
  auto set = os_.Files().OpenInterfaceSet(InterfaceClass::Disk);
  if (!set) return kResultNoSuchKey;
  std::string devicePath;
  for (uint32_t index = 0;; ++index) {
    const InterfaceStep step = set->PathAt(index, devicePath);
    // Unreadable details end the step; the keys counted so far stay counted.
    if (step != InterfaceStep::Found) return kResultNoSuchKey;
    if (!FitsKeyPath(devicePath)) continue;
    if (!PrefixMatches(devicePath.c_str(), MassStoragePrefix, settings_.prefixIgnoresCase))
      continue;
    if (found(devicePath)) return kResultSuccess;
  }
}

bool KeyLibrary::DriverDeviceOpens(const char* name) {
  // Opening is the whole test; the handle is closed at once.
  const DeviceHandle handle = OpenDevice(os_.Files(), name, kKeyOpenRequest);
  if (!handle.valid()) NoteFailedOpen(name);
  return handle.valid();
}

namespace {

// Driver devices past this many in one listing make the search open each name
// instead of trusting a list that long.
constexpr std::size_t kMaxListedDriverDevices = 1024;

// The driver devices that may open: those one listing of the system's device
// files shows, or every number when it can't list them. Most of the 256 are
// absent, and one listing costs far less than their failing opens.
std::bitset<kDriverDeviceCount> PresentDriverDevices(DeviceFiles& files) {
  std::bitset<kDriverDeviceCount> present;
  std::vector<std::string> paths;
  if (!files.ListDevices(kDriverDevicePrefix, kMaxListedDriverDevices, paths)) return present.set();
  for (const std::string& path : paths) {
    const int number = DriverDeviceNumber(path);
    if (number >= 0) present.set(static_cast<std::size_t>(number));
  }
  return present;
}

}  // namespace

int32_t KeyLibrary::WalkDriverDevices(const KeyFound& found) {
  const std::bitset<kDriverDeviceCount> present = PresentDriverDevices(os_.Files());
  // The prefix is written once and only the number after it changes.
  char name[32];
  const std::size_t prefixLength = std::strlen(kDriverDevicePrefix);
  std::memcpy(name, kDriverDevicePrefix, prefixLength);
  for (int d = 0; d < kDriverDeviceCount; ++d) {
    if (!present[static_cast<std::size_t>(d)]) continue;
    *std::to_chars(name + prefixLength, name + sizeof name - 1, d).ptr = '\0';
    if (!DriverDeviceOpens(name)) continue;
    if (found(name)) return kResultSuccess;
  }
  return kResultNoSuchKey;
}

bool KeyLibrary::IsHidKey(const char* devicePath) {
  // The attributes need no access rights to the device.
  constexpr OpenRequest kAttributesOnly{0, kShareRead | kShareWrite, kOpenExisting, 0};
  const DeviceHandle handle = OpenDevice(os_.Files(), devicePath, kAttributesOnly);
  if (!handle.valid()) {
    NoteFailedOpen(devicePath);
    return false;
  }
  uint16_t vendorId = 0, productId = 0;
  const bool known = os_.Hid().HidGetAttributes(handle.get(), vendorId, productId);
  if (!known) NoteFailedOpen(devicePath);
  return known && vendorId == settings_.HidVendorId && productId == settings_.HidProductId;
}

int32_t KeyLibrary::LocateHidKey(int32_t n, int32_t& counter, char* path) {
  diagnostics_.clear();
  return WalkHidKeys(NumberedKey(n, counter, path));
}

int32_t KeyLibrary::LocateAllHid(std::vector<std::string>& paths) {
  diagnostics_.clear();
  paths.clear();
  const int32_t result = WalkHidKeys(CollectInto(paths));
  return result == kResultNoSuchKey ? kResultSuccess : result;
}

int32_t KeyLibrary::WalkHidKeys(const KeyFound& found) {
  // Without the HID library nothing of it is called: the route has no key.
  if (!BindHid()) return kResultNoSuchKey;
  auto set = os_.Files().OpenInterfaceSet(InterfaceClass::Hid);
  if (!set) return kResultNoHidDeviceSet;
  std::string devicePath;
  for (uint32_t index = 0;; ++index) {
    const InterfaceStep step = set->PathAt(index, devicePath);
    if (step == InterfaceStep::NoMoreItems) return kResultNoSuchKey;
    if (step == InterfaceStep::DetailsFailed) return kResultInterfaceDetails;
    if (!FitsKeyPath(devicePath)) continue;
    if (!IsHidKey(devicePath.c_str())) continue;
    if (found(devicePath)) return kResultSuccess;
  }
}

}  // namespace keylib
