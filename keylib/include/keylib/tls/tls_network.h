// Remote mode over TLS 1.3: LinuxNetwork's TCP with a TLS session on each
// connection. The client shows its certificate and checks the service's
// against the CA file, by the host name or address it connects to.
//
//   keylib::TlsNetwork net({"client.pem", "client.key", "ca.pem"});
//   if (!net.ready()) { ... net.error() ... }
//   library.UseRemoteService({"keys.example.org", 4770}, net);
//
// A connection lives until CloseSocket, carrying as many exchanges as its
// user sends. A fresh connection to a server this network has spoken to
// offers the last session ticket that server gave, and so resumes without
// the full handshake when the server still takes it.
//
// A failed handshake is a failed connect (error number EPROTO, or ETIMEDOUT);
// a failed TLS read or write fails like the socket call it stands for.
#pragma once
#include <map>
#include <string>

#include "keylib/linux/linux_network.h"
#include "keylib/tls/tls.h"

namespace keylib {

class TlsNetwork : public Network {
 public:
  explicit TlsNetwork(const tls::Files& files,
                      std::chrono::milliseconds timeout = kDefaultNetworkTimeout);
  bool ready() const { return context_ != nullptr; }
  const std::string& error() const { return error_; }

  std::chrono::milliseconds TimeLimit() const override { return tcp_.TimeLimit(); }
  bool Resolve(const char* host, uint16_t port, SocketAddress& address) override;
  SocketHandle OpenSocket(const SocketAddress& address) override;
  bool Connect(SocketHandle socket, const SocketAddress& address, Deadline deadline) override;
  bool SendAll(SocketHandle socket, std::span<const uint8_t> bytes, Deadline deadline) override;
  bool ReceiveExact(SocketHandle socket, std::span<uint8_t> buffer, Deadline deadline) override;
  bool CloseSocket(SocketHandle socket) override;
  uint32_t LastError() override { return lastError_; }

 private:
  struct Connection {
    tls::Session session;
    std::string server;  // the peer name and address its tickets are kept under
    const ssl_session_st* ticketCopied = nullptr;  // the last ticket kept from it
  };
  static constexpr std::size_t kMaxServersRemembered = 16;

  bool Fail(int errorNumber);
  bool Fail(tls::IoStatus status);
  void KeepLatestTicket(Connection& connection);

  LinuxNetwork tcp_;
  tls::Context context_;
  std::string error_;
  std::string peerName_;  // the name the last Resolve was asked for
  std::map<SocketHandle, Connection> connections_;
  std::map<std::string, tls::Ticket> tickets_;  // the last ticket of each server
  uint32_t lastError_ = 0;
};

}  // namespace keylib
