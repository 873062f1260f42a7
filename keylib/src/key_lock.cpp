// The cross-process key lock, made by the platform as a named lock of count 1,
// and the device lock taken with it.
#include "keylib/key_lock.h"

#include <algorithm>

namespace keylib {

using std::chrono::milliseconds;

namespace {

milliseconds Left(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now()),
                  milliseconds{0});
}

}  // namespace

LockHandle AcquireKeyLock(NamedLocks& locks) { return locks.AcquireNamedLock(kKeyLockName); }

void ReleaseKeyLock(NamedLocks& locks, LockHandle lock) {
  // A lock that could not be made is not released; the operation went on without it.
  if (lock == kInvalidLock) return;
  locks.ReleaseNamedLock(lock);
}

ExchangeLockGuard::ExchangeLockGuard(Platform& os, OsHandle device, bool keyLock,
                                     milliseconds wait)
    : locks_(os.Locks()), files_(os.Files()) {
  const Deadline deadline = std::chrono::steady_clock::now() + wait;
  if (device == kInvalidOsHandle) {
    if (keyLock) keyLock_ = AcquireKeyLock(locks_);
  } else if (!keyLock) {
    busy_ = LockDevice(device, Left(deadline)) == DeviceLockOutcome::Busy;
  } else {
    while (!TryBoth(device, deadline)) {
    }
  }
}

ExchangeLockGuard::~ExchangeLockGuard() {
  if (lockedDevice_ != kInvalidOsHandle) files_.UnlockDevice(lockedDevice_);
  ReleaseKeyLock(locks_, keyLock_);
}

// A device that can't be locked is exchanged with all the same, as under a
// key lock that could not be made.
DeviceLockOutcome ExchangeLockGuard::LockDevice(OsHandle device, milliseconds wait) {
  const DeviceLockOutcome outcome = files_.LockDevice(device, wait);
  if (outcome == DeviceLockOutcome::Locked) lockedDevice_ = device;
  return outcome;
}

bool ExchangeLockGuard::TryBoth(OsHandle device, Deadline deadline) {
  keyLock_ = AcquireKeyLock(locks_);
  if (keyLock_ == kInvalidLock) {  // none can be made: the wait is the device's alone
    busy_ = LockDevice(device, Left(deadline)) == DeviceLockOutcome::Busy;
    return true;
  }
  if (LockDevice(device, milliseconds{0}) != DeviceLockOutcome::Busy) return true;
  ReleaseKeyLock(locks_, keyLock_);
  keyLock_ = kInvalidLock;
  switch (LockDevice(device, Left(deadline))) {
    case DeviceLockOutcome::Busy: busy_ = true; return true;
    case DeviceLockOutcome::Unlockable: return false;
    case DeviceLockOutcome::Locked: break;
  }
  const NamedLockTry tried = locks_.TryNamedLock(kKeyLockName);
  keyLock_ = tried.lock;
  if (!tried.busy) return true;  // taken, or none can be made now
  files_.UnlockDevice(device);
  lockedDevice_ = kInvalidOsHandle;
  return false;
}

}  // namespace keylib
