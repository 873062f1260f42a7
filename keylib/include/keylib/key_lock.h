// The cross-process lock "zelk" that every process using the library takes
// around single exchanges with a key.
#pragma once
#include "keylib/platform.h"

namespace keylib {

inline constexpr const char* kKeyLockName = "zelk";

LockHandle AcquireKeyLock(Platform& os);
void ReleaseKeyLock(Platform& os, LockHandle lock);

// Holds the lock for one scope.
class KeyLockGuard {
 public:
  explicit KeyLockGuard(Platform& os) : os_(os), lock_(AcquireKeyLock(os)) {}
  ~KeyLockGuard() { ReleaseKeyLock(os_, lock_); }
  KeyLockGuard(const KeyLockGuard&) = delete;
  KeyLockGuard& operator=(const KeyLockGuard&) = delete;

 private:
  Platform& os_;
  LockHandle lock_;
};

}  // namespace keylib
