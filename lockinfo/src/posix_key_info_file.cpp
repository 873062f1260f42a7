#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "keylib/regular_file.h"
#include "lockinfo/key_info_file.h"

namespace lockinfo {

PosixKeyInfoFile::~PosixKeyInfoFile() { Close(); }

bool PosixKeyInfoFile::Open(const char* name) {
  Close();
  // The current directory may be shared: a link, FIFO or device planted under
  // the name is not opened, and the save reports a failed write.
  fd_ = keylib::OpenRegularFile(name, O_RDWR | O_CREAT, 0644);
  return fd_ >= 0;
}

bool PosixKeyInfoFile::Write(const QByteArray& bytes) {
  if (fd_ < 0) return false;
  const char* next = bytes.constData();
  std::size_t left = static_cast<std::size_t>(bytes.size());
  while (left > 0) {
    const ssize_t written = ::write(fd_, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

bool PosixKeyInfoFile::Truncate(std::size_t length) {
  if (fd_ < 0) return false;
  int result;
  do {
    result = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void PosixKeyInfoFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace lockinfo
