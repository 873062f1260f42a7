#include "keylib/linux/regular_file.h"

#include "keylib/linux/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace keylib {

namespace {

// Closes fd and fails with the given errno.
int Refuse(int fd, int error) {
  ::close(fd);
  // Set after close, which may change errno itself.
  errno = error;
  return -1;
}

}  // namespace

int FileRefusal(const struct stat& info, uid_t euid) {
  if (!S_ISREG(info.st_mode)) return EINVAL;
  if (info.st_nlink > 1) return EMLINK;
  // Just for root: a file owned by another user is refused.
  if (euid == 0 && info.st_uid != euid) return EPERM;
  return 0;
}

int OpenRegularFile(const char* name, int flags, mode_t mode) {
  if (name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK keeps the open of a FIFO from hanging before its type can be checked; it is taken
  // off again below.
  const int fd = RetryInterrupted([&] { return ::open(name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode); });
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Refuse(fd, errno);
  if (const int refusal = FileRefusal(info, ::geteuid()); refusal != 0) return Refuse(fd, refusal);
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return Refuse(fd, errno);
  return fd;
}

}  // namespace keylib
