// The simulated machine: lock, time, error texts and files.
#include "keysim/sim_machine_device.h"

namespace keysim {

using keylib::InterfaceClass;
using keylib::OsHandle;
using namespace sim;

// ---- Lock, time, texts, files ---------------------------------------------------

keylib::LockHandle SimulatedMachine::AcquireNamedLock(const char*) {
  {
    std::unique_lock<std::mutex> lock(lockMutex_);
    if (HoldsADeviceLock()) ++deviceLockOrderErrors_;
    if (HoldsTheNamedLock()) {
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

keylib::NamedLockTry SimulatedMachine::TryNamedLock(const char*) {
  {
    std::lock_guard<std::mutex> lock(lockMutex_);
    if (HoldsTheNamedLock()) {
      ++lockNesting_;
      return {1, false};
    }
    if (lockTaken_) return {keylib::kInvalidLock, true};
    lockTaken_ = true;
    lockOwner_ = std::this_thread::get_id();
    ++lockAcquisitions_;
  }
  Note("lock");
  return {1, false};
}

void SimulatedMachine::ReleaseNamedLock(keylib::LockHandle) {
  {
    std::lock_guard<std::mutex> lock(lockMutex_);
    if (HoldsADeviceLock()) ++deviceLockOrderErrors_;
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
