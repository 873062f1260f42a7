#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "keylib/linux/posix_io.h"
#include "keylib/linux/regular_file.h"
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
  return keylib::WriteAll(fd_, std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                         static_cast<std::size_t>(bytes.size())));
}

bool PosixKeyInfoFile::Truncate(std::size_t length) {
  if (fd_ < 0) return false;
  return keylib::RetryInterrupted([&] { return ::ftruncate(fd_, static_cast<off_t>(length)); }) == 0;
}

void PosixKeyInfoFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace lockinfo
