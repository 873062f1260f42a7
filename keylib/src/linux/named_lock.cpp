// The named cross-process lock: flock on a per-user lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "keylib/linux_platform.h"
#include "linux_internal.h"

namespace keylib {

namespace {

// A directory (not a link) owned by uid that nobody else can enter.
bool IsPrivateDirectory(const std::string& path, uid_t uid, bool exactMode0700) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) return false;
  mode_t mode = info.st_mode & 0777;
  return exactMode0700 ? mode == 0700 : (mode & 0077) == 0;
}

std::string RuntimeDirectory() {
  uid_t uid = ::getuid();
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/' && IsPrivateDirectory(xdg, uid, true)) return xdg;
  std::string userRun = "/run/user/" + std::to_string(uid);
  if (IsPrivateDirectory(userRun, uid, false)) return userRun;
  std::string fallback = "/tmp/keylib-" + std::to_string(uid);
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return IsPrivateDirectory(fallback, uid, false) ? fallback : std::string();
}

}  // namespace

LockHandle LinuxPlatform::AcquireNamedLock(const char* name) {
  if (name == nullptr || !linuxos::IsPlainName(name)) return kInvalidLock;
  if (lockDirectory_.empty()) lockDirectory_ = RuntimeDirectory();
  if (lockDirectory_.empty()) return kInvalidLock;
  const std::string path = lockDirectory_ + "/" + name + ".lock";
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidLock;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return kInvalidLock;
  }
  return static_cast<LockHandle>(fd);
}

void LinuxPlatform::ReleaseNamedLock(LockHandle lock) {
  if (lock < 0 || lock > INT32_MAX) return;
  int fd = static_cast<int>(lock);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace keylib
