// The real sockets of remote mode: TCP over IPv4 or IPv6, non-blocking, every
// wait bounded by the caller's deadline, so that a silent or trickling service
// ends an exchange instead of holding the caller for ever.
//
// Resolve uses getaddrinfo and takes the first stream address. Its failures
// carry errno values: ENXIO for a name that has no address, EAGAIN for a
// temporary failure of the name service, errno itself for a system error.
#pragma once
#include "keylib/network.h"

namespace keylib {

class LinuxNetwork : public Network {
 public:
  // timeout: the time limit of each step of an exchange (see TimeLimit).
  explicit LinuxNetwork(std::chrono::milliseconds timeout = kDefaultNetworkTimeout);

  std::chrono::milliseconds TimeLimit() const override { return timeout_; }
  bool Resolve(const char* host, uint16_t port, SocketAddress& address) override;
  SocketHandle OpenSocket(const SocketAddress& address) override;
  bool Connect(SocketHandle socket, const SocketAddress& address, Deadline deadline) override;
  bool SendAll(SocketHandle socket, std::span<const uint8_t> bytes, Deadline deadline) override;
  bool ReceiveExact(SocketHandle socket, std::span<uint8_t> buffer, Deadline deadline) override;
  bool CloseSocket(SocketHandle socket) override;
  uint32_t LastError() override { return lastError_; }

 private:
  bool Fail(int errorNumber);
  std::chrono::milliseconds timeout_;
  uint32_t lastError_ = 0;
};

// Waits until fd is ready for events (POLLIN, POLLOUT); false with errno
// ETIMEDOUT once the deadline passed, or poll's errno.
bool WaitUntilReady(int fd, short events, Deadline deadline);

}  // namespace keylib
