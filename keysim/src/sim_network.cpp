// The simulated network: hosts, services, sockets and their faults.
#include "keysim/sim_network.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "keylib/protocol.h"

namespace keysim {

void SimulatedNetwork::SetService(const std::string& host, uint16_t port, Service service) {
  AddHost(host);
  services_[{host, port}] = std::move(service);
}

void SimulatedNetwork::AddHost(const std::string& host) {
  if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) hosts_.push_back(host);
}

bool SimulatedNetwork::Fail(int errorNumber) {
  lastError_ = static_cast<uint32_t>(errorNumber);
  return false;
}

// The address is the host's index and the port.
bool SimulatedNetwork::Resolve(const char* host, uint16_t port, keylib::SocketAddress& address) {
  const auto it = std::find(hosts_.begin(), hosts_.end(), host != nullptr ? host : "");
  if (it == hosts_.end()) return Fail(ENXIO);
  address = {};
  keylib::StoreLe32(address.bytes, static_cast<uint32_t>(it - hosts_.begin()));
  keylib::StoreLe16(address.bytes + 4, port);
  address.length = 6;
  return true;
}

keylib::SocketHandle SimulatedNetwork::OpenSocket(const keylib::SocketAddress&) {
  if (failSockets_) {
    Fail(EMFILE);
    return keylib::kInvalidSocket;
  }
  sockets_[nextSocket_] = Connection{};
  return nextSocket_++;
}

bool SimulatedNetwork::Connect(keylib::SocketHandle socket, const keylib::SocketAddress& address,
                               keylib::Deadline) {
  const auto it = sockets_.find(socket);
  if (it == sockets_.end()) return Fail(EBADF);
  const uint32_t index = keylib::LoadLe32(address.bytes);
  if (index >= hosts_.size()) return Fail(EHOSTUNREACH);
  std::pair<std::string, uint16_t> peer{hosts_[index], keylib::LoadLe16(address.bytes + 4)};
  if (services_.count(peer) == 0) return Fail(ECONNREFUSED);
  it->second.peer = peer;
  it->second.connected = true;
  return true;
}

bool SimulatedNetwork::SendAll(keylib::SocketHandle socket, std::span<const uint8_t> bytes,
                               keylib::Deadline) {
  const auto it = sockets_.find(socket);
  if (it == sockets_.end() || !it->second.connected) return Fail(ENOTCONN);
  if (failSends_) return Fail(EPIPE);
  requests_.emplace_back(bytes.begin(), bytes.end());
  it->second.reply = services_[it->second.peer](bytes);
  it->second.replyRead = 0;
  return true;
}

bool SimulatedNetwork::ReceiveExact(keylib::SocketHandle socket, std::span<uint8_t> buffer,
                                    keylib::Deadline) {
  const auto it = sockets_.find(socket);
  if (it == sockets_.end() || !it->second.connected) return Fail(ENOTCONN);
  Connection& c = it->second;
  if (c.reply.size() - c.replyRead < buffer.size()) return Fail(ECONNRESET);
  std::memcpy(buffer.data(), c.reply.data() + c.replyRead, buffer.size());
  c.replyRead += buffer.size();
  return true;
}

bool SimulatedNetwork::CloseSocket(keylib::SocketHandle socket) {
  if (sockets_.erase(socket) == 0) return Fail(EBADF);
  return failCloses_ ? Fail(EIO) : true;
}

}  // namespace keysim
