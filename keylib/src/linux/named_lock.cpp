// The named cross-process lock: flock on a lock file that every process which
// may reach a key can open, whichever user it runs as (see linux_platform.h).
#include <sys/file.h>

#include <cerrno>

#include "keylib/diagnostics.h"
#include "keylib/linux/linux_internal.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/linux/lock_files.h"

namespace keylib {

namespace {

std::string PlaceChangeText(LinuxPlatform::LockKind kind, const std::string& why) {
  switch (kind) {
    case LinuxPlatform::LockKind::Shared:
      return "the shared key lock is in use again";
    case LinuxPlatform::LockKind::PerUser:
      return "the shared key lock can't be used (" + why +
             "): taking this user's own lock, which keeps only this user's processes apart";
    case LinuxPlatform::LockKind::None:
      break;
  }
  return "no key lock can be taken (" + why + "): exchanges with keys run without the lock";
}

}  // namespace

void LinuxPlatform::SetLockPlace(KeyLockPlace place) { lockPlace_ = std::move(place); }

// Said once per change, not on every exchange.
void LinuxPlatform::TellLockKind(LockKind kind, const std::string& why) {
  // The expected case, the shared lock from the first exchange on, is passed over in silence.
  // Shared is reported just when it follows another kind.
  const bool firstAndShared = !lockKindTold_ && kind == LockKind::Shared;
  if (!firstAndShared && (!lockKindTold_ || kind != lockKind_)) {
    ReportDiagnostic(PlaceChangeText(kind, why));
  }
  lockKindTold_ = true;
  lockKind_ = kind;
}

FileDescriptor LinuxPlatform::OpenLockFile(const char* name) {
  if (name == nullptr || !linuxos::IsPlainName(name)) return FileDescriptor();
  const std::string fileName = std::string(name) + ".lock";
  linuxos::LockFile lock = linuxos::OpenSharedLockFile(lockPlace_, fileName);
  LockKind kind = LockKind::Shared;
  std::string why = lock.problem;
  if (lock.fd.get() < 0) {
    lock = linuxos::OpenUserLockFile(lockPlace_, fileName);
    kind = lock.fd.get() < 0 ? LockKind::None : LockKind::PerUser;
    if (kind == LockKind::None) why += "; " + lock.problem;
  }
  TellLockKind(kind, why);
  return std::move(lock.fd);
}

LockHandle LinuxPlatform::AcquireNamedLock(const char* name) {
  FileDescriptor lock = OpenLockFile(name);
  if (lock.get() < 0) return kInvalidLock;
  if (RetryInterrupted([&] { return ::flock(lock.get(), LOCK_EX); }) != 0) return kInvalidLock;
  return static_cast<LockHandle>(lock.Release());
}

NamedLockTry LinuxPlatform::TryNamedLock(const char* name) {
  FileDescriptor lock = OpenLockFile(name);
  if (lock.get() < 0) return {};
  if (RetryInterrupted([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB); }) != 0)
    return {kInvalidLock, errno == EWOULDBLOCK};
  return {static_cast<LockHandle>(lock.Release()), false};
}

void LinuxPlatform::ReleaseNamedLock(LockHandle lock) {
  // A value outside this range can't be a descriptor, and a larger one would be cut by the cast
  // and could hit an unrelated file.
  if (lock < 0 || lock > INT32_MAX) return;
  const int fd = static_cast<int>(lock);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace keylib
