#include "keylib/linux/posix_io.h"

#include <unistd.h>

namespace keylib {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, a self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

int FileDescriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool WriteAll(std::span<const uint8_t> bytes, const WriteStep& step) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = RetryInterrupted([&] { return step(bytes.data() + done, bytes.size() - done); });
    if (wrote < 0) return false;
    if (wrote == 0) {
      // A step that takes nothing sets no errno and could repeat forever, so it counts as an I/O
      // error.
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  return WriteAll(bytes, [fd](const uint8_t* data, std::size_t count) { return ::write(fd, data, count); });
}

}  // namespace keylib
