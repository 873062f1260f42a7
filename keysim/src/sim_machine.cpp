// The simulated machine: building it, finding its devices, what it records.
#include "keysim/sim_machine_device.h"

namespace keysim {

using keylib::InterfaceClass;
using keylib::OsHandle;
using namespace sim;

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
  if (Device* d = FindByPath(path)) {
    d->unplugged = true;
    SeverHandlesOf(*d);
  }
}

void SimulatedMachine::Unplug(EmulatedKey& key) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (auto& d : devices_) {
    if (d->key != &key) continue;
    d->unplugged = true;
    SeverHandlesOf(*d);
  }
}

void SimulatedMachine::DenyAccess(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (Device* d = FindByPath(path)) d->accessDenied = true;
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

SimulatedMachine::Device* SimulatedMachine::ReachableByHandle(OsHandle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.severed || !it->second.device->Reachable()) return nullptr;
  return it->second.device;
}

void SimulatedMachine::SeverHandlesOf(const Device& device) {
  for (auto& [handle, file] : handles_)
    if (file.device == &device) file.severed = true;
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

int SimulatedMachine::deviceLockAcquisitions() const {
  std::lock_guard<std::mutex> guard(lockMutex_);
  return deviceLockAcquisitions_;
}

int SimulatedMachine::deviceLocksHeld() const {
  std::lock_guard<std::mutex> guard(lockMutex_);
  return static_cast<int>(deviceLocks_.size());
}

int SimulatedMachine::deviceLockOrderErrors() const {
  std::lock_guard<std::mutex> guard(lockMutex_);
  return deviceLockOrderErrors_;
}

int SimulatedMachine::deviceWaitsUnderLock() const {
  std::lock_guard<std::mutex> guard(lockMutex_);
  return deviceWaitsUnderLock_;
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
  deviceLockAcquisitions_ = deviceLockOrderErrors_ = deviceWaitsUnderLock_ = 0;
}

}  // namespace keysim
