// The cross-process key lock, made by the platform as a named lock of count 1,
// and the device lock taken inside it.
#include "keylib/key_lock.h"

namespace keylib {

LockHandle AcquireKeyLock(NamedLocks& locks) { return locks.AcquireNamedLock(kKeyLockName); }

void ReleaseKeyLock(NamedLocks& locks, LockHandle lock) {
  // A lock that could not be made is not released; the operation went on without it.
  if (lock == kInvalidLock) return;
  locks.ReleaseNamedLock(lock);
}

DeviceLockGuard::DeviceLockGuard(DeviceFiles& files, OsHandle device)
    : files_(files), lockedDevice_(kInvalidOsHandle) {
  if (device == kInvalidOsHandle) return;
  // A device that can't be locked is exchanged with all the same, as under a
  // key lock that could not be made.
  switch (files_.LockDevice(device, kDeviceLockWait)) {
    case DeviceLockOutcome::Locked: lockedDevice_ = device; break;
    case DeviceLockOutcome::Busy: busy_ = true; break;
    case DeviceLockOutcome::Unlockable: break;
  }
}

DeviceLockGuard::~DeviceLockGuard() {
  if (lockedDevice_ != kInvalidOsHandle) files_.UnlockDevice(lockedDevice_);
}

ExchangeLockGuard::ExchangeLockGuard(Platform& os, OsHandle device)
    : keyLock_(os.Locks()), deviceLock_(os.Files(), device) {}

}  // namespace keylib
