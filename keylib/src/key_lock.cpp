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

ExchangeLockGuard::ExchangeLockGuard(Platform& os, OsHandle device)
    : keyLock_(os.Locks()), files_(os.Files()), lockedDevice_(kInvalidOsHandle) {
  // A device that can't be locked is exchanged with all the same, as under a
  // key lock that could not be made.
  if (device != kInvalidOsHandle && files_.LockDevice(device)) lockedDevice_ = device;
}

ExchangeLockGuard::~ExchangeLockGuard() {
  if (lockedDevice_ != kInvalidOsHandle) files_.UnlockDevice(lockedDevice_);
}

}  // namespace keylib
