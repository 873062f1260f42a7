// TLS sessions on remote mode's TCP connections.
#include "keylib/tls_network.h"

#include <cerrno>

namespace keylib {

TlsNetwork::TlsNetwork(const tls::Files& files, std::chrono::milliseconds timeout)
    : tcp_(timeout), timeout_(timeout), context_(tls::MakeContext(tls::Role::Client, files, error_)) {}

bool TlsNetwork::Fail(int errorNumber) {
  lastError_ = static_cast<uint32_t>(errorNumber);
  return false;
}

bool TlsNetwork::Fail(tls::IoStatus status) {
  if (status == tls::IoStatus::TimedOut) return Fail(ETIMEDOUT);
  if (status == tls::IoStatus::Closed) return Fail(ECONNRESET);
  return Fail(EPROTO);
}

tls::Deadline TlsNetwork::NextDeadline() const { return std::chrono::steady_clock::now() + timeout_; }

bool TlsNetwork::Resolve(const char* host, uint16_t port, SocketAddress& address) {
  peerName_ = host != nullptr ? host : "";
  if (tcp_.Resolve(host, port, address)) return true;
  return Fail(static_cast<int>(tcp_.LastError()));
}

SocketHandle TlsNetwork::OpenSocket(const SocketAddress& address) {
  const SocketHandle socket = tcp_.OpenSocket(address);
  if (socket == kInvalidSocket) Fail(static_cast<int>(tcp_.LastError()));
  return socket;
}

bool TlsNetwork::Connect(SocketHandle socket, const SocketAddress& address) {
  if (!context_) return Fail(EPROTO);
  if (!tcp_.Connect(socket, address)) return Fail(static_cast<int>(tcp_.LastError()));
  tls::Session session = tls::NewSession(context_.get(), socket, tls::Role::Client, peerName_);
  if (!session) return Fail(EPROTO);
  const tls::IoStatus status = tls::Handshake(session.get(), socket, NextDeadline());
  if (status != tls::IoStatus::Ok) {
    tls::LastErrorText();  // leave no error behind for the next connection
    return Fail(status);
  }
  sessions_[socket] = std::move(session);
  return true;
}

bool TlsNetwork::SendAll(SocketHandle socket, std::span<const uint8_t> bytes) {
  const auto it = sessions_.find(socket);
  if (it == sessions_.end()) return Fail(ENOTCONN);
  const tls::IoStatus status = tls::WriteAll(it->second.get(), socket, bytes, NextDeadline());
  return status == tls::IoStatus::Ok ? true : Fail(status);
}

bool TlsNetwork::ReceiveExact(SocketHandle socket, std::span<uint8_t> buffer) {
  const auto it = sessions_.find(socket);
  if (it == sessions_.end()) return Fail(ENOTCONN);
  const tls::IoStatus status = tls::ReadExact(it->second.get(), socket, buffer, NextDeadline());
  return status == tls::IoStatus::Ok ? true : Fail(status);
}

bool TlsNetwork::CloseSocket(SocketHandle socket) {
  // The connection carried one exchange; no close notice is waited for.
  sessions_.erase(socket);
  if (tcp_.CloseSocket(socket)) return true;
  return Fail(static_cast<int>(tcp_.LastError()));
}

}  // namespace keylib
