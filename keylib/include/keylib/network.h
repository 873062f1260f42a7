// The sockets the library's remote mode uses: a small facet of its own beside
// keylib::Platform, so that only a process that switches remote mode on needs
// one. LinuxNetwork is the real one (TCP), TlsNetwork wraps it in TLS 1.3,
// and keysim::SimulatedNetwork stands in for a service in tests.
//
// Connecting, sending and receiving each end at the caller's deadline, however
// the peer trickles its bytes. Each call that fails leaves its error number in
// LastError() for the caller's error report (ETIMEDOUT when the deadline
// passed); the caller serialises its use of one Network.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace keylib {

using SocketHandle = int32_t;
inline constexpr SocketHandle kInvalidSocket = -1;
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr std::chrono::milliseconds kDefaultNetworkTimeout{10000};

// An address as the system's socket calls take it (large enough for IPv6).
struct SocketAddress {
  uint8_t bytes[128] = {};
  uint32_t length = 0;
};

class Network {
 public:
  virtual ~Network() = default;

  // How long one step of an exchange may take at the most: the connection
  // (with its TLS handshake), the whole request, the whole reply.
  virtual std::chrono::milliseconds TimeLimit() const { return kDefaultNetworkTimeout; }

  // One end for every wait of this network, for a caller whose whole command
  // has a single deadline (a client asking many services at once): no step
  // then waits past it, whatever TimeLimit says. Unset, only TimeLimit counts.
  void SetFinalDeadline(Deadline deadline) { finalDeadline_ = deadline; }
  Deadline FinalDeadline() const { return finalDeadline_; }

  // Finds the address of host (a name or a numeric address) at port.
  virtual bool Resolve(const char* host, uint16_t port, SocketAddress& address) = 0;
  // A stream socket of the address's family, or kInvalidSocket.
  virtual SocketHandle OpenSocket(const SocketAddress& address) = 0;
  virtual bool Connect(SocketHandle socket, const SocketAddress& address, Deadline deadline) = 0;
  // Sends every byte, or fails.
  virtual bool SendAll(SocketHandle socket, std::span<const uint8_t> bytes, Deadline deadline) = 0;
  // Receives exactly buffer.size() bytes, or fails (the peer closing early is
  // a failure, ECONNRESET).
  virtual bool ReceiveExact(SocketHandle socket, std::span<uint8_t> buffer, Deadline deadline) = 0;
  virtual bool CloseSocket(SocketHandle socket) = 0;
  // The error number of the last call that failed.
  virtual uint32_t LastError() = 0;

 private:
  Deadline finalDeadline_ = Deadline::max();
};

}  // namespace keylib
