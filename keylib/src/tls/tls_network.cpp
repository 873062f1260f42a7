// TLS sessions on remote mode's TCP connections, and the tickets that let the
// next connection to the same server resume.
#include "keylib/tls/tls_network.h"

#include <cerrno>

namespace keylib {
namespace {

// Tickets are kept per peer name and address: a ticket is only ever offered
// to the server, by the name, that issued it.
std::string ServerKey(const std::string& peerName, const SocketAddress& address) {
  return peerName + '\0' +
         std::string(reinterpret_cast<const char*>(address.bytes), address.length);
}

}  // namespace

TlsNetwork::TlsNetwork(const tls::Files& files, std::chrono::milliseconds timeout)
    : tcp_(timeout), context_(tls::MakeContext(tls::Role::Client, files, error_)) {}

bool TlsNetwork::Fail(int errorNumber) {
  lastError_ = static_cast<uint32_t>(errorNumber);
  return false;
}

bool TlsNetwork::Fail(tls::IoStatus status) {
  tls::LastErrorText();  // leave no error behind for the next call
  if (status == tls::IoStatus::TimedOut) return Fail(ETIMEDOUT);
  if (status == tls::IoStatus::Closed) return Fail(ECONNRESET);
  return Fail(EPROTO);
}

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

bool TlsNetwork::Connect(SocketHandle socket, const SocketAddress& address, Deadline deadline) {
  if (!context_) return Fail(EPROTO);
  if (!tcp_.Connect(socket, address, deadline)) return Fail(static_cast<int>(tcp_.LastError()));
  Connection connection{tls::NewSession(context_.get(), socket, tls::Role::Client, peerName_),
                        ServerKey(peerName_, address)};
  if (!connection.session) return Fail(EPROTO);
  // A ticket is offered once; the resumed connection brings the next one.
  if (const auto ticket = tickets_.extract(connection.server))
    tls::OfferTicket(connection.session.get(), ticket.mapped().get());
  const tls::IoStatus status = tls::Handshake(connection.session.get(), socket, deadline);
  if (status != tls::IoStatus::Ok) return Fail(status);
  connections_[socket] = std::move(connection);
  return true;
}

bool TlsNetwork::SendAll(SocketHandle socket, std::span<const uint8_t> bytes, Deadline deadline) {
  const auto it = connections_.find(socket);
  if (it == connections_.end()) return Fail(ENOTCONN);
  const tls::IoStatus status = tls::WriteAll(it->second.session.get(), socket, bytes, deadline);
  return status == tls::IoStatus::Ok ? true : Fail(status);
}

bool TlsNetwork::ReceiveExact(SocketHandle socket, std::span<uint8_t> buffer, Deadline deadline) {
  const auto it = connections_.find(socket);
  if (it == connections_.end()) return Fail(ENOTCONN);
  const tls::IoStatus status = tls::ReadExact(it->second.session.get(), socket, buffer, deadline);
  if (status != tls::IoStatus::Ok) return Fail(status);
  KeepLatestTicket(it->second);
  return true;
}

void TlsNetwork::KeepLatestTicket(Connection& connection) {
  ssl_session_st* latest = tls::ResumableSession(connection.session.get());
  if (latest == nullptr || latest == connection.ticketCopied) return;
  tls::Ticket copy = tls::CopyTicket(latest);
  if (!copy) return;
  connection.ticketCopied = latest;
  const auto kept = tickets_.find(connection.server);
  if (kept != tickets_.end()) {
    kept->second = std::move(copy);
    return;
  }
  if (tickets_.size() >= kMaxServersRemembered) tickets_.clear();
  tickets_.emplace(connection.server, std::move(copy));
}

bool TlsNetwork::CloseSocket(SocketHandle socket) {
  // No close notice is sent or waited for: the service reads the end of the
  // stream between requests as the normal end.
  connections_.erase(socket);
  if (tcp_.CloseSocket(socket)) return true;
  return Fail(static_cast<int>(tcp_.LastError()));
}

}  // namespace keylib
