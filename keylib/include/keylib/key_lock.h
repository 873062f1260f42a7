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

// The lock of the device one exchange goes through (none for
// kInvalidOsHandle: an ASPI target has no device file). Every exchange takes
// it, also those run without the key lock, so no two exchanges on one device
// ever overlap, whoever runs them, as long as they can open the device.
class DeviceLockGuard {
 public:
  DeviceLockGuard(DeviceFiles& files, OsHandle device);
  ~DeviceLockGuard();
  DeviceLockGuard(const DeviceLockGuard&) = delete;
  DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;

 private:
  DeviceFiles& files_;
  OsHandle lockedDevice_;  // kInvalidOsHandle when no device lock is held
};

// The locks around one exchange under the key lock: the key lock, then the
// device lock; given back in the reverse order. The key lock keeps apart the
// processes that can take it. Nobody waits for the key lock while holding a
// device lock, so no two processes ever wait for each other.
class ExchangeLockGuard {
 public:
  ExchangeLockGuard(Platform& os, OsHandle device);

 private:
  KeyLockGuard keyLock_;
  DeviceLockGuard deviceLock_;
};

}  // namespace keylib
