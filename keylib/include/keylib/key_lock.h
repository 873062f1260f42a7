// The cross-process lock "zelk" that every process using the library takes
// around single exchanges with a key, and the device's own lock taken inside it.
#pragma once
#include <chrono>

#include "keylib/platform.h"

namespace keylib {

inline constexpr const char* kKeyLockName = "zelk";

// How long an exchange waits for another open's hold on the device. A key
// that answers keeps it for milliseconds; longer, the other side is talking
// to a key that doesn't answer, or holds the device for its own sake, and the
// exchange had better fail than stall every caller queued behind it.
inline constexpr std::chrono::milliseconds kDeviceLockWait{2000};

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
// Another open that keeps the device locked longer than kDeviceLockWait makes
// the device busy: the exchange is not made, and fails.
class DeviceLockGuard {
 public:
  DeviceLockGuard(DeviceFiles& files, OsHandle device);
  ~DeviceLockGuard();
  DeviceLockGuard(const DeviceLockGuard&) = delete;
  DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;
  bool busy() const { return busy_; }

 private:
  DeviceFiles& files_;
  OsHandle lockedDevice_;  // kInvalidOsHandle when no device lock is held
  bool busy_ = false;
};

// The locks around one exchange under the key lock: the key lock, then the
// device lock; given back in the reverse order. The key lock keeps apart the
// processes that can take it. Nobody waits for the key lock while holding a
// device lock, so no two processes ever wait for each other.
class ExchangeLockGuard {
 public:
  ExchangeLockGuard(Platform& os, OsHandle device);
  bool deviceBusy() const { return deviceLock_.busy(); }

 private:
  KeyLockGuard keyLock_;
  DeviceLockGuard deviceLock_;
};

}  // namespace keylib
