// The cross-process lock "zelk" that every process using the library takes
// around single exchanges with a key, and the device's own lock taken with it.
#pragma once
#include <chrono>

#include "keylib/platform/platform.h"

namespace keylib {

inline constexpr const char* kKeyLockName = "zelk";

// How long an exchange waits for another open's hold on the device. A key
// that answers keeps it for milliseconds; longer, the other side is talking
// to a key that doesn't answer, or holds the device for its own sake, and the
// exchange had better fail than stall every caller queued behind it.
inline constexpr std::chrono::milliseconds kDeviceLockWait{2000};
// Meanwhile a busy device is asked again soon at first, to catch the moment
// between two exchanges of another process, then less often.
inline constexpr std::chrono::microseconds kFirstBusyPause{100};
inline constexpr std::chrono::microseconds kLongestBusyPause{5000};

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

// The locks around one exchange: the device's own lock (none for
// kInvalidOsHandle: an ASPI target has no device file), and the key lock when
// asked for. Every exchange takes the device lock, also those run without the
// key lock, so no two exchanges on one device ever overlap, whoever runs them,
// as long as they can open the device. The key lock is never held while the
// device lock is waited for, so a device someone else keeps locked holds up
// only its own exchanges, not every other key's: with the key lock taken, the
// device lock is only tried; when busy, the key lock is given back, the
// device waited for, and the key lock then only tried, again and again,
// within the one wait. Nobody waits for the key lock while holding a device
// lock, so no two processes ever wait for each other. A device still locked
// by another open when the wait is over is busy: the exchange is not made,
// and fails. The device lock is given back first.
class ExchangeLockGuard {
 public:
  // keyLock false: a command that runs without the key lock. wait 0: the
  // device lock is tried once, for a caller that would rather come back.
  ExchangeLockGuard(Platform& os, OsHandle device, bool keyLock = true,
                    std::chrono::milliseconds wait = kDeviceLockWait);
  ~ExchangeLockGuard();
  ExchangeLockGuard(const ExchangeLockGuard&) = delete;
  ExchangeLockGuard& operator=(const ExchangeLockGuard&) = delete;
  bool deviceBusy() const { return busy_; }

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  DeviceLockOutcome LockDevice(OsHandle device, std::chrono::milliseconds wait);
  // One round for both locks: true when it ends the taking (both taken, one
  // that can't be made left out, or the device busy past deadline); false
  // when the key lock was busy once the device was taken: go round again.
  bool TryBoth(OsHandle device, Deadline deadline);

  NamedLocks& locks_;
  DeviceFiles& files_;
  LockHandle keyLock_ = kInvalidLock;
  OsHandle lockedDevice_ = kInvalidOsHandle;  // kInvalidOsHandle when no device lock is held
  bool busy_ = false;
};

}  // namespace keylib
