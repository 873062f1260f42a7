#include "keysim/sim_machine.h"

#include "keylib/keylib.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace keysim {

using keylib::InterfaceClass;
using keylib::OsHandle;

namespace {

constexpr const char* kDiskClassGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kHidClassGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr uint8_t kAspiStatusError = 0x04;
constexpr uint8_t kAspiStatusNoDevice = 0x82;

bool SamePath(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

char UpperLetter(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string Hex2(uint8_t v) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", v);
  return text;
}

// What an ordinary flash disk answers to INQUIRY.
void PlainInquiry(uint8_t* data, std::size_t length) {
  uint8_t answer[36] = {0x00, 0x80, 0x02, 0x02, 0x1F};
  std::memcpy(answer + 8, "Generic ", 8);
  std::memcpy(answer + 16, "Flash Disk      ", 16);
  std::memcpy(answer + 32, "8.07", 4);
  std::memcpy(data, answer, std::min<std::size_t>(length, sizeof answer));
}

}  // namespace

struct SimulatedMachine::Device {
  enum class Kind { DiskInterface, Drive, AspiTarget, Driver, Hid };
  Kind kind = Kind::Driver;
  std::string path;  // empty for ASPI targets and unreadable interfaces
  EmulatedKey* key = nullptr;
  bool unplugged = false;
  bool detailsFail = false;
  // Drives.
  char letter = 0;
  uint32_t driveType = keylib::kDriveRemovable;
  uint32_t sectorsPerCluster = 0;
  uint32_t totalClusters = 0;
  bool freeSpaceFails = false;
  // ASPI targets.
  uint8_t adapter = 0, target = 0;
  // HID devices.
  uint16_t vendorId = 0, productId = 0;
  bool attributesFail = false;
  std::unique_ptr<HidDevice> hid;
  // Disk interfaces, drives and ASPI targets holding a key.
  std::unique_ptr<MassStorageDevice> storage;

  bool Reachable() const { return !unplugged && (key == nullptr || key->present()); }
};

class SimInterfaceSet : public keylib::DeviceInterfaceSet {
 public:
  struct Entry {
    std::string path;
    bool detailsFail;
  };
  SimInterfaceSet(SimulatedMachine& machine, std::vector<Entry> entries)
      : machine_(machine), entries_(std::move(entries)) {}
  ~SimInterfaceSet() override {
    std::lock_guard<std::recursive_mutex> guard(machine_.mutex_);
    --machine_.openSetCount_;
  }
  keylib::InterfaceStep PathAt(uint32_t index, std::string& path) override {
    if (index >= entries_.size()) return keylib::InterfaceStep::NoMoreItems;
    if (entries_[index].detailsFail) return keylib::InterfaceStep::DetailsFailed;
    path = entries_[index].path;
    return keylib::InterfaceStep::Found;
  }

 private:
  SimulatedMachine& machine_;
  std::vector<Entry> entries_;
};

std::string MassStorageInterfacePath(const std::string& instance) {
  return std::string(keylib::MassStoragePrefix) + "#" + instance + "#" + kDiskClassGuid;
}

std::string HidInterfacePath(uint16_t vendorId, uint16_t productId, const std::string& instance) {
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "\\\\?\\hid#vid_%04x&pid_%04x", vendorId, productId);
  return std::string(prefix) + "#" + instance + "#" + kHidClassGuid;
}

SimulatedMachine::SimulatedMachine(keylib::PlatformFamily family) : family_(family) {}
SimulatedMachine::~SimulatedMachine() = default;

// ---- Building ---------------------------------------------------------------

void SimulatedMachine::SetFamily(keylib::PlatformFamily family) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  family_ = family;
}

SimulatedMachine::Device& SimulatedMachine::NewDevice() {
  devices_.push_back(std::make_unique<Device>());
  return *devices_.back();
}

void SimulatedMachine::AddDiskInterface(const std::string& path, EmulatedKey* key) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  Device& d = NewDevice();
  d.kind = Device::Kind::DiskInterface;
  d.path = path;
  d.key = key;
  if (key != nullptr) d.storage = std::make_unique<MassStorageDevice>(*key, "2.00");
}

std::string SimulatedMachine::AddMassStorageKey(EmulatedKey& key) {
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    path = MassStorageInterfacePath("7&1a2b3c4d&0&" + std::to_string(nextInstance_++));
  }
  AddDiskInterface(path, &key);
  return path;
}

void SimulatedMachine::AddUnreadableInterface(InterfaceClass cls) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  Device& d = NewDevice();
  d.kind = cls == InterfaceClass::Disk ? Device::Kind::DiskInterface : Device::Kind::Hid;
  d.detailsFail = true;
}

void SimulatedMachine::AddDrive(char letter, uint32_t driveType, uint32_t sectorsPerCluster,
                                uint32_t totalClusters, EmulatedKey* key,
                                const std::string& revision) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  Device& d = NewDevice();
  d.kind = Device::Kind::Drive;
  d.letter = UpperLetter(letter);
  d.path = std::string("\\\\.\\") + d.letter + ":";
  d.driveType = driveType;
  d.sectorsPerCluster = sectorsPerCluster;
  d.totalClusters = totalClusters;
  d.key = key;
  if (key != nullptr) d.storage = std::make_unique<MassStorageDevice>(*key, revision);
}

void SimulatedMachine::FailFreeSpace(char letter) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (auto& d : devices_)
    if (d->kind == Device::Kind::Drive && d->letter == UpperLetter(letter)) d->freeSpaceFails = true;
}

uint8_t SimulatedMachine::AddAspiAdapter() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return aspiAdapters_++;
}

void SimulatedMachine::AddAspiTarget(uint8_t adapter, uint8_t target, EmulatedKey* key,
                                     const std::string& revision) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  Device& d = NewDevice();
  d.kind = Device::Kind::AspiTarget;
  d.adapter = adapter;
  d.target = target;
  d.key = key;
  if (key != nullptr) d.storage = std::make_unique<MassStorageDevice>(*key, revision);
}

void SimulatedMachine::AddDriverKey(int number, EmulatedKey& key) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  AddDriverDevice(number);
  devices_.back()->key = &key;
}

void SimulatedMachine::AddDriverDevice(int number) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  Device& d = NewDevice();
  d.kind = Device::Kind::Driver;
  d.path = std::string(keylib::kDriverDevicePrefix) + std::to_string(number);
}

std::string SimulatedMachine::AddHidKey(uint16_t vendorId, uint16_t productId, EmulatedKey* key) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  Device& d = NewDevice();
  d.kind = Device::Kind::Hid;
  d.path = HidInterfacePath(vendorId, productId, "6&2f3e4d5c&0&" + std::to_string(nextInstance_++));
  d.vendorId = vendorId;
  d.productId = productId;
  d.key = key;
  if (key != nullptr) d.hid = std::make_unique<HidDevice>(*key, vendorId, productId);
  return d.path;
}

void SimulatedMachine::FailHidAttributes(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (Device* d = FindByPath(path)) d->attributesFail = true;
}

void SimulatedMachine::FailInterfaceSet(InterfaceClass cls, bool fail) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  (cls == InterfaceClass::Disk ? failDiskSet_ : failHidSet_) = fail;
}

void SimulatedMachine::Unplug(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (Device* d = FindByPath(path)) d->unplugged = true;
}

void SimulatedMachine::Unplug(EmulatedKey& key) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (auto& d : devices_)
    if (d->key == &key) d->unplugged = true;
}

void SimulatedMachine::Replug(EmulatedKey& key) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (auto& d : devices_)
    if (d->key == &key) d->unplugged = false;
}

// ---- Lookup -----------------------------------------------------------------

SimulatedMachine::Device* SimulatedMachine::FindByPath(const std::string& path) {
  for (auto& d : devices_)
    if (!d->path.empty() && SamePath(d->path, path)) return d.get();
  return nullptr;
}

SimulatedMachine::Device* SimulatedMachine::FindByHandle(OsHandle handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second.device;
}

SimulatedMachine::Device* SimulatedMachine::AspiTarget(uint8_t adapter, uint8_t target) {
  for (auto& d : devices_)
    if (d->kind == Device::Kind::AspiTarget && d->adapter == adapter && d->target == target &&
        adapter < aspiAdapters_)
      return d.get();
  return nullptr;
}

void SimulatedMachine::Note(std::string line) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  trace_.push_back(std::move(line));
}

// ---- Records ----------------------------------------------------------------

std::vector<OpenAttempt> SimulatedMachine::openAttempts() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return opens_;
}

bool SimulatedMachine::WasOpened(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return std::any_of(opens_.begin(), opens_.end(),
                     [&](const OpenAttempt& a) { return SamePath(a.path, path); });
}

std::vector<std::string> SimulatedMachine::trace() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return trace_;
}

int SimulatedMachine::lockAcquisitions() const {
  std::lock_guard<std::mutex> guard(lockMutex_);
  return lockAcquisitions_;
}

int SimulatedMachine::lockNestingErrors() const {
  std::lock_guard<std::mutex> guard(lockMutex_);
  return lockNesting_;
}

bool SimulatedMachine::lockHeld() const {
  std::lock_guard<std::mutex> guard(lockMutex_);
  return lockTaken_;
}

int SimulatedMachine::closesUnderLock() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return closesUnderLock_;
}

int SimulatedMachine::opensUnderLock() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return static_cast<int>(
      std::count_if(opens_.begin(), opens_.end(), [](const OpenAttempt& a) { return a.underLock; }));
}

std::vector<uint32_t> SimulatedMachine::errorModeCalls() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return errorModeCalls_;
}

int SimulatedMachine::openHandles() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return static_cast<int>(handles_.size());
}

int SimulatedMachine::openEvents() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return static_cast<int>(events_.size());
}

int SimulatedMachine::openSets() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return openSetCount_;
}

int SimulatedMachine::badCloses() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return badCloses_;
}

int SimulatedMachine::aspiLoadCalls() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return aspiLoadCalls_;
}

int SimulatedMachine::hidLoadCalls() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return hidLoadCalls_;
}

int SimulatedMachine::unboundCalls() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return unboundCalls_;
}

std::optional<keylib::ScsiRequest> SimulatedMachine::lastScsiRequest() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return lastScsi_;
}

std::vector<uint32_t> SimulatedMachine::eventWaits() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return eventWaits_;
}

std::vector<uint8_t> SimulatedMachine::fileContents(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  auto it = files_.find(name);
  return it == files_.end() ? std::vector<uint8_t>{} : it->second;
}

void SimulatedMachine::ClearRecords() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  opens_.clear();
  trace_.clear();
  errorModeCalls_.clear();
  eventWaits_.clear();
  lastScsi_.reset();
  closesUnderLock_ = badCloses_ = aspiLoadCalls_ = hidLoadCalls_ = unboundCalls_ = 0;
  std::lock_guard<std::mutex> lockGuard(lockMutex_);
  lockAcquisitions_ = lockNesting_ = 0;
}

// ---- Device files -------------------------------------------------------------

keylib::PlatformFamily SimulatedMachine::Family() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return family_;
}

OsHandle SimulatedMachine::Open(const char* path, const keylib::OpenRequest& request) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::string text = path != nullptr ? path : "";
  OpenAttempt attempt{text, request, false, lockHeld()};
  trace_.push_back("open " + text);
  Device* d = FindByPath(text);
  OsHandle handle = keylib::kInvalidOsHandle;
  if (d != nullptr && d->Reachable() && !d->detailsFail) {
    handle = nextHandle_++;
    OpenFile file{d, nullptr};
    if (d->kind == Device::Kind::Driver && d->key != nullptr)
      file.session = std::make_unique<DriverSession>(*d->key);
    handles_.emplace(handle, std::move(file));
    attempt.opened = true;
  }
  opens_.push_back(std::move(attempt));
  return handle;
}

void SimulatedMachine::Close(OsHandle handle) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  trace_.push_back("close");
  if (lockHeld()) ++closesUnderLock_;
  if (handles_.erase(handle) == 0) ++badCloses_;
}

long SimulatedMachine::Write(OsHandle handle, const uint8_t* bytes, std::size_t count) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.device->kind != Device::Kind::Driver ||
      !it->second.device->Reachable())
    return -1;
  if (!it->second.session) return static_cast<long>(count);  // swallowed by a silent device
  int error = 0;
  return it->second.session->Write(bytes, count, error);
}

long SimulatedMachine::Read(OsHandle handle, uint8_t* buffer, std::size_t count) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end() || !it->second.session || !it->second.device->Reachable()) return -1;
  int error = 0;
  return it->second.session->Read(buffer, count, error);
}

bool SimulatedMachine::ScsiPassThrough(OsHandle handle, keylib::ScsiRequest& request) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  lastScsi_ = request;
  trace_.push_back("scsi " + Hex2(request.cdb[0]));
  Device* d = FindByHandle(handle);
  if (d == nullptr || !d->Reachable() ||
      (d->kind != Device::Kind::Drive && d->kind != Device::Kind::DiskInterface))
    return false;
  if (d->storage) {
    auto route = d->kind == Device::Kind::Drive ? keylib::TransportRoute::RouteDrive
                                                : keylib::TransportRoute::RouteMassStorage;
    request.scsiStatus = d->storage->Execute(request.cdb, request.cdbLength, request.direction,
                                             request.data, request.dataLength, route);
  } else if (request.cdb[0] == 0x12 && request.direction == keylib::Direction::In) {
    PlainInquiry(request.data, request.dataLength);
    request.scsiStatus = kScsiGood;
  } else {
    request.scsiStatus = kScsiCheckCondition;
  }
  lastScsi_ = request;
  return true;
}

// ---- ASPI -------------------------------------------------------------------

keylib::AspiBinding SimulatedMachine::LoadAspi(bool) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  ++aspiLoadCalls_;
  aspiLoaded_ = aspiLibrary_ == keylib::AspiBinding::Bound;
  return aspiLibrary_;
}

uint32_t SimulatedMachine::AspiSupportInfo() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!aspiLoaded_) ++unboundCalls_;
  return (uint32_t{aspiSupportStatus_} << 8) | aspiAdapters_;
}

bool SimulatedMachine::CompleteAspi(keylib::AspiRequestBlock& request) {
  Device* d = AspiTarget(request.hostAdapter, request.target);
  if (d == nullptr || !d->Reachable()) {
    request.status = kAspiStatusNoDevice;
    return true;
  }
  auto direction = (request.flags & 0x08) != 0 ? keylib::Direction::In : keylib::Direction::Out;
  uint8_t scsi = kScsiCheckCondition;
  if (d->storage) {
    scsi = d->storage->Execute(request.cdb, request.cdbLength, direction, request.buffer.data(),
                               request.buffer.size(), keylib::TransportRoute::RouteDrive);
  } else if (request.cdb[0] == 0x12 && direction == keylib::Direction::In) {
    PlainInquiry(request.buffer.data(), request.buffer.size());
    scsi = kScsiGood;
  }
  request.status = scsi == kScsiGood ? keylib::kAspiStatusCompleted : kAspiStatusError;
  return true;
}

uint8_t SimulatedMachine::AspiSend(const std::shared_ptr<keylib::AspiRequestBlock>& request) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!aspiLoaded_) ++unboundCalls_;
  trace_.push_back("aspi " + std::to_string(request->hostAdapter) + ":" +
                   std::to_string(request->target));
  if (aspiAtOnce_ && !aspiNeverCompletes_) {
    CompleteAspi(*request);
    auto ev = events_.find(request->postEvent);
    if (ev != events_.end()) ev->second = true;
    return request->status;
  }
  pendingAspi_.push_back(request);
  return keylib::kAspiStatusPending;
}

keylib::EventHandle SimulatedMachine::CreateEvent() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (failEvents_) return keylib::kInvalidEvent;
  keylib::EventHandle event = nextEvent_++;
  events_[event] = false;
  return event;
}

void SimulatedMachine::ResetEvent(keylib::EventHandle event) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  auto it = events_.find(event);
  if (it != events_.end()) it->second = false;
}

bool SimulatedMachine::WaitEvent(keylib::EventHandle event, uint32_t milliseconds) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  eventWaits_.push_back(milliseconds);
  trace_.push_back("wait " + std::to_string(milliseconds));
  auto it = events_.find(event);
  if (it == events_.end()) return false;
  if (!aspiNeverCompletes_) {
    for (auto p = pendingAspi_.begin(); p != pendingAspi_.end();) {
      if ((*p)->postEvent == event) {
        CompleteAspi(**p);
        it->second = true;
        p = pendingAspi_.erase(p);
      } else {
        ++p;
      }
    }
  }
  return it->second;
}

void SimulatedMachine::CloseEvent(keylib::EventHandle event) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (events_.erase(event) == 0) ++badCloses_;
}

// ---- HID --------------------------------------------------------------------

bool SimulatedMachine::LoadHid() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  ++hidLoadCalls_;
  hidLoaded_ = !hidMissing_;
  return hidLoaded_;
}

bool SimulatedMachine::HidSetFeature(OsHandle handle, const uint8_t* report, std::size_t size) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!hidLoaded_) ++unboundCalls_;
  Device* d = FindByHandle(handle);
  if (d == nullptr || !d->hid || !d->Reachable()) return false;
  return d->hid->SetFeature(report, size);
}

keylib::HidGetOutcome SimulatedMachine::HidGetFeature(OsHandle handle, uint8_t* report,
                                                      std::size_t size) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!hidLoaded_) ++unboundCalls_;
  Device* d = FindByHandle(handle);
  if (d == nullptr || !d->hid || !d->Reachable()) return keylib::HidGetOutcome::Failed;
  return d->hid->GetFeature(report, size);
}

bool SimulatedMachine::HidGetAttributes(OsHandle handle, uint16_t& vendorId,
                                        uint16_t& productId) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!hidLoaded_) ++unboundCalls_;
  trace_.push_back("hidattr");
  Device* d = FindByHandle(handle);
  if (d == nullptr || d->kind != Device::Kind::Hid || d->attributesFail) return false;
  vendorId = d->vendorId;
  productId = d->productId;
  return true;
}

// ---- Enumeration and volumes ------------------------------------------------------

std::unique_ptr<keylib::DeviceInterfaceSet> SimulatedMachine::OpenInterfaceSet(
    InterfaceClass cls) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (cls == InterfaceClass::Hid && !hidLoaded_) ++unboundCalls_;
  if ((cls == InterfaceClass::Disk && failDiskSet_) || (cls == InterfaceClass::Hid && failHidSet_))
    return nullptr;
  auto kind = cls == InterfaceClass::Disk ? Device::Kind::DiskInterface : Device::Kind::Hid;
  std::vector<SimInterfaceSet::Entry> entries;
  for (auto& d : devices_)
    if (d->kind == kind && d->Reachable()) entries.push_back({d->path, d->detailsFail});
  ++openSetCount_;
  return std::make_unique<SimInterfaceSet>(*this, std::move(entries));
}

uint32_t SimulatedMachine::LogicalDriveStrings(char* buffer, uint32_t size) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::vector<char> letters;
  for (auto& d : devices_)
    if (d->kind == Device::Kind::Drive && d->Reachable()) letters.push_back(d->letter);
  std::sort(letters.begin(), letters.end());
  std::string list;
  for (char letter : letters) list += std::string{letter, ':', '\\', '\0'};
  auto length = static_cast<uint32_t>(list.size());
  if (forcedDriveListLength_) {
    std::memcpy(buffer, list.data(), std::min<std::size_t>(list.size(), size));
    return *forcedDriveListLength_;
  }
  if (length + 1 > size) return length + 1;
  std::memcpy(buffer, list.data(), list.size());
  buffer[length] = '\0';
  return length;
}

uint32_t SimulatedMachine::DriveType(const char* drive) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (auto& d : devices_)
    if (d->kind == Device::Kind::Drive && drive != nullptr && d->letter == UpperLetter(drive[0]) &&
        d->Reachable())
      return d->driveType;
  return keylib::kDriveNoRootDir;
}

bool SimulatedMachine::GetDiskFreeSpace(const char* drive, keylib::DiskFreeSpace& space) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::string name = drive != nullptr ? drive : "";
  trace_.push_back("freespace " + name);
  for (auto& d : devices_) {
    if (d->kind != Device::Kind::Drive || name.empty() || d->letter != UpperLetter(name[0]))
      continue;
    if (d->freeSpaceFails || !d->Reachable()) return false;
    space.sectorsPerCluster = d->sectorsPerCluster;
    space.bytesPerSector = 512;
    space.freeClusters = 0;
    space.totalClusters = d->totalClusters;
    return true;
  }
  return false;
}

uint32_t SimulatedMachine::SetErrorMode(uint32_t mode) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  errorModeCalls_.push_back(mode);
  trace_.push_back("errormode " + std::to_string(mode));
  uint32_t previous = errorMode_;
  errorMode_ = mode;
  return previous;
}

// ---- Lock, time, texts, files ---------------------------------------------------

keylib::LockHandle SimulatedMachine::AcquireNamedLock(const char*) {
  {
    std::unique_lock<std::mutex> lock(lockMutex_);
    if (lockTaken_ && lockOwner_ == std::this_thread::get_id()) {
      ++lockNesting_;
      return 1;
    }
    lockFree_.wait(lock, [this] { return !lockTaken_; });
    lockTaken_ = true;
    lockOwner_ = std::this_thread::get_id();
    ++lockAcquisitions_;
  }
  Note("lock");
  return 1;
}

void SimulatedMachine::ReleaseNamedLock(keylib::LockHandle) {
  {
    std::lock_guard<std::mutex> lock(lockMutex_);
    if (!lockTaken_) ++lockNesting_;
    lockTaken_ = false;
  }
  lockFree_.notify_one();
  Note("unlock");
}

keylib::LocalTime SimulatedMachine::Now() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return now_;
}

std::string SimulatedMachine::ErrorText(uint32_t errorNumber) {
  return "error " + std::to_string(errorNumber);
}

bool SimulatedMachine::AppendRecord(const char* fileName, std::span<const uint8_t> record,
                                    std::span<const uint8_t> lineEnd) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (failAppends_ || fileName == nullptr) return false;
  auto& file = files_[fileName];
  file.insert(file.end(), record.begin(), record.end());
  file.insert(file.end(), lineEnd.begin(), lineEnd.end());
  return true;
}

}  // namespace keysim
