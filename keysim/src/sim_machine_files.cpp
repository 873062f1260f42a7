// The simulated machine: device files and SCSI pass-through.
#include <cerrno>

#include "keylib/ascii.h"
#include "keysim/sim_machine_device.h"

namespace keysim {

using keylib::InterfaceClass;
using keylib::OsHandle;
using namespace sim;

// ---- Device files -------------------------------------------------------------

keylib::PlatformFamily SimulatedMachine::Family() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return family_;
}

bool SimulatedMachine::ListDevices(std::string_view prefix, std::size_t limit, std::vector<std::string>& paths) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  trace_.push_back("list " + std::string(prefix));
  if (refuseDeviceListing_) return false;
  std::vector<std::string> listed;
  for (const auto& d : devices_) {
    if (d->path.empty() || !d->Reachable() || !keylib::StartsWithIgnoringAsciiCase(d->path, prefix)) continue;
    if (listed.size() == limit) return false;
    listed.push_back(d->path);
  }
  paths.insert(paths.end(), listed.begin(), listed.end());
  return true;
}

OsHandle SimulatedMachine::Open(const char* path, const keylib::OpenRequest& request) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::string text = path != nullptr ? path : "";
  OpenAttempt attempt{text, request, false, lockHeld()};
  trace_.push_back("open " + text);
  Device* d = FindByPath(text);
  OsHandle handle = keylib::kInvalidOsHandle;
  const bool present = d != nullptr && d->Reachable() && !d->detailsFail;
  lastOpenError_ = !present ? ENOENT : d->accessDenied ? EACCES : 0;
  if (present && !d->accessDenied) {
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

int SimulatedMachine::LastErrorNumber() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return lastOpenError_;
}

void SimulatedMachine::Close(OsHandle handle) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  trace_.push_back("close");
  if (lockHeld()) ++closesUnderLock_;
  {
    std::lock_guard<std::mutex> lock(lockMutex_);
    DropDeviceLock(handle);  // the lock of an open file goes with it
  }
  if (handles_.erase(handle) == 0) ++badCloses_;
  handleClosed_.notify_all();
}

bool SimulatedMachine::AwaitOpenHandles(int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  return handleClosed_.wait_for(lock, limit,
                                [&] { return static_cast<int>(handles_.size()) <= count; });
}

// ---- The devices' own locks -----------------------------------------------------

bool SimulatedMachine::HoldsADeviceLock() const {
  for (const auto& [device, holder] : deviceLocks_) {
    if (holder.thread == std::this_thread::get_id()) return true;
  }
  return false;
}

bool SimulatedMachine::HoldsTheNamedLock() const {
  return lockTaken_ && lockOwner_ == std::this_thread::get_id();
}

void SimulatedMachine::DropDeviceLock(OsHandle handle) {
  for (auto it = deviceLocks_.begin(); it != deviceLocks_.end(); ++it) {
    if (it->second.handle != handle) continue;
    deviceLocks_.erase(it);
    deviceFree_.notify_all();
    return;
  }
}

keylib::DeviceLockOutcome SimulatedMachine::LockDevice(OsHandle handle,
                                                      std::chrono::milliseconds wait) {
  const Device* device = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    device = FindByHandle(handle);
    if (device == nullptr) return keylib::DeviceLockOutcome::Unlockable;
  }
  {
    std::unique_lock<std::mutex> lock(lockMutex_);
    const auto free = [&] {
      auto it = deviceLocks_.find(device);
      return it == deviceLocks_.end() || it->second.handle == handle;
    };
    const bool waits = !free() && wait.count() > 0;
    if (waits) {
      if (HoldsTheNamedLock()) ++deviceWaitsUnderLock_;
      ++deviceWaiters_;
      deviceWaiterCame_.notify_all();
    }
    const bool freed = deviceFree_.wait_for(lock, wait, free);
    if (waits) --deviceWaiters_;
    if (!freed) {
      lock.unlock();
      Note("device busy");
      return keylib::DeviceLockOutcome::Busy;
    }
    deviceLocks_[device] = DeviceLockHolder{handle, std::this_thread::get_id()};
    ++deviceLockAcquisitions_;
  }
  Note("lock device");
  return keylib::DeviceLockOutcome::Locked;
}

bool SimulatedMachine::AwaitDeviceWaiter(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(lockMutex_);
  return deviceWaiterCame_.wait_for(lock, limit, [this] { return deviceWaiters_ > 0; });
}

void SimulatedMachine::UnlockDevice(OsHandle handle) {
  {
    std::lock_guard<std::mutex> lock(lockMutex_);
    DropDeviceLock(handle);
  }
  Note("unlock device");
}

long SimulatedMachine::Write(OsHandle handle, const uint8_t* bytes, std::size_t count) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  const Device* d = ReachableByHandle(handle);
  if (d == nullptr || d->kind != Device::Kind::Driver) return -1;
  auto it = handles_.find(handle);
  if (!it->second.session) return static_cast<long>(count);  // swallowed by a silent device
  int error = 0;
  return it->second.session->Write(bytes, count, error);
}

long SimulatedMachine::Read(OsHandle handle, uint8_t* buffer, std::size_t count) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (ReachableByHandle(handle) == nullptr) return -1;
  auto it = handles_.find(handle);
  if (!it->second.session) return -1;
  int error = 0;
  return it->second.session->Read(buffer, count, error);
}

bool SimulatedMachine::ScsiPassThrough(OsHandle handle, keylib::ScsiRequest& request) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  lastScsi_ = request;
  trace_.push_back("scsi " + Hex2(request.cdb[0]));
  Device* d = ReachableByHandle(handle);
  if (d == nullptr ||
      (d->kind != Device::Kind::Drive && d->kind != Device::Kind::DiskInterface))
    return false;
  if (d->storage) {
    auto route = d->kind == Device::Kind::Drive ? keylib::TransportRoute::RouteDrive
                                                : keylib::TransportRoute::RouteMassStorage;
    request.scsiStatus = d->storage->Execute(request.cdb, request.cdbLength, request.direction,
                                             request.data, request.dataLength, route);
  } else if (request.cdb[0] == keylib::kInquiryOpcode && request.direction == keylib::Direction::In) {
    PlainInquiry(request.data, request.dataLength);
    request.scsiStatus = kScsiGood;
  } else {
    request.scsiStatus = kScsiCheckCondition;
  }
  lastScsi_ = request;
  return true;
}

}  // namespace keysim
