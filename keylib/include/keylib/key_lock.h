// The cross-process lock "zelk" that every process using the library takes
// around single exchanges with a key, and the device's own lock taken inside it.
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

// The locks around one exchange: the key lock, then the lock of the device
// the exchange goes through (none for kInvalidOsHandle: an ASPI target has no
// device file); given back in the reverse order. The key lock keeps apart the
// processes that can take it; the device lock also those that can't, as long
// as they can open the device. Every process takes them in this one order.
class ExchangeLockGuard {
 public:
  ExchangeLockGuard(Platform& os, OsHandle device);
  ~ExchangeLockGuard();
  ExchangeLockGuard(const ExchangeLockGuard&) = delete;
  ExchangeLockGuard& operator=(const ExchangeLockGuard&) = delete;

 private:
  KeyLockGuard keyLock_;
  DeviceFiles& files_;
  OsHandle lockedDevice_;  // kInvalidOsHandle when no device lock is held
};

}  // namespace keylib
