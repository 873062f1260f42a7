// The cross-process key lock, made by the platform as a named lock of count 1.
#include "keylib/key_lock.h"

namespace keylib {

LockHandle AcquireKeyLock(NamedLocks& locks) { return locks.AcquireNamedLock(kKeyLockName); }

void ReleaseKeyLock(NamedLocks& locks, LockHandle lock) {
  // A lock that could not be made is not released; the operation went on without it.
  if (lock == kInvalidLock) return;
  locks.ReleaseNamedLock(lock);
}

}  // namespace keylib
