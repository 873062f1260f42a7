// Small POSIX pieces of the Linux backend that the programs' own file code
// shares: an owned descriptor, retrying a call a signal interrupted, and
// writing everything.
#pragma once
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace keylib {

// An open descriptor, closed by the destructor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_;
};

// Calls call() again for as long as it fails with EINTR (a negative result,
// errno EINTR); returns the last result, errno left as that call set it.
template <typename Call>
auto RetryInterrupted(Call&& call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// One write step: writes some of the bytes, returns how many (or -1, errno).
using WriteStep = std::function<ssize_t(const uint8_t* bytes, std::size_t count)>;

// Writes every byte through step, going on after short writes and EINTR;
// false when a step fails (errno as it left it) or writes nothing (EIO).
bool WriteAll(std::span<const uint8_t> bytes, const WriteStep& step);
// The same with write(2) on fd.
bool WriteAll(int fd, std::span<const uint8_t> bytes);

}  // namespace keylib
