// The cross-process lock "zelk" that every process using the library takes
// around single exchanges with a key.
#pragma once
#include "keylib/platform.h"

namespace keylib {

inline constexpr const char* kKeyLockName = "zelk";

LockHandle AcquireKeyLock(NamedLocks& locks);
void ReleaseKeyLock(NamedLocks& locks, LockHandle lock);

// Holds the lock for one scope.
class KeyLockGuard {
 public:
  explicit KeyLockGuard(NamedLocks& locks) : locks_(locks), lock_(AcquireKeyLock(locks)) {}
  ~KeyLockGuard() { ReleaseKeyLock(locks_, lock_); }
  KeyLockGuard(const KeyLockGuard&) = delete;
  KeyLockGuard& operator=(const KeyLockGuard&) = delete;

 private:
  NamedLocks& locks_;
  LockHandle lock_;
};

}  // namespace keylib
