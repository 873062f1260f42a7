// Remote mode over TLS 1.3: LinuxNetwork's TCP with a TLS session on each
// connection. The client shows its certificate and checks the service's
// against the CA file, by the host name or address it connects to.
//
//   keylib::TlsNetwork net({"client.pem", "client.key", "ca.pem"});
//   if (!net.ready()) { ... net.error() ... }
//   library.UseRemoteService({"keys.example.org", 4770}, net);
//
// A failed handshake is a failed connect (error number EPROTO, or ETIMEDOUT);
// a failed TLS read or write fails like the socket call it stands for.
#pragma once
#include <map>
#include <string>

#include "keylib/linux_network.h"
#include "keylib/tls.h"

namespace keylib {

class TlsNetwork : public Network {
 public:
  explicit TlsNetwork(const tls::Files& files,
                      std::chrono::milliseconds timeout = kDefaultNetworkTimeout);
  bool ready() const { return context_ != nullptr; }
  const std::string& error() const { return error_; }

  bool Resolve(const char* host, uint16_t port, SocketAddress& address) override;
  SocketHandle OpenSocket(const SocketAddress& address) override;
  bool Connect(SocketHandle socket, const SocketAddress& address) override;
  bool SendAll(SocketHandle socket, std::span<const uint8_t> bytes) override;
  bool ReceiveExact(SocketHandle socket, std::span<uint8_t> buffer) override;
  bool CloseSocket(SocketHandle socket) override;
  uint32_t LastError() override { return lastError_; }

 private:
  bool Fail(int errorNumber);
  bool Fail(tls::IoStatus status);
  tls::Deadline NextDeadline() const;

  LinuxNetwork tcp_;
  std::chrono::milliseconds timeout_;
  tls::Context context_;
  std::string error_;
  std::string peerName_;  // the name the last Resolve was asked for
  std::map<SocketHandle, tls::Session> sessions_;
  uint32_t lastError_ = 0;
};

}  // namespace keylib
