// The real sockets of remote mode: TCP over IPv4 or IPv6 with a time limit on
// connecting and on every send and receive, so that a silent service ends an
// exchange instead of holding the caller for ever.
//
// Resolve uses getaddrinfo and takes the first stream address. Its failures
// carry errno values: ENXIO for a name that has no address, EAGAIN for a
// temporary failure of the name service, errno itself for a system error.
#pragma once
#include <chrono>

#include "keylib/network.h"

namespace keylib {

inline constexpr std::chrono::milliseconds kDefaultNetworkTimeout{10000};

class LinuxNetwork : public Network {
 public:
  explicit LinuxNetwork(std::chrono::milliseconds timeout = kDefaultNetworkTimeout);

  bool Resolve(const char* host, uint16_t port, SocketAddress& address) override;
  SocketHandle OpenSocket(const SocketAddress& address) override;
  bool Connect(SocketHandle socket, const SocketAddress& address) override;
  bool SendAll(SocketHandle socket, std::span<const uint8_t> bytes) override;
  bool ReceiveExact(SocketHandle socket, std::span<uint8_t> buffer) override;
  bool CloseSocket(SocketHandle socket) override;
  uint32_t LastError() override { return lastError_; }

 private:
  bool Fail(int errorNumber);
  int timeoutMs_;
  uint32_t lastError_ = 0;
};

}  // namespace keylib
