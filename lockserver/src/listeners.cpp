// Listening sockets, our own or systemd's.
#include "lockserver/listeners.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>

#include "lockserver/address_rules.h"
#include "lockserver/log.h"

namespace lockserver {
namespace {

constexpr int kBacklog = 512;

// Accepted connections inherit it: a reply written right after another small
// write (a TLS session ticket) goes out at once instead of waiting for the
// client's delayed acknowledgement.
void SendWithoutDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool LocalAddress(int fd, sockaddr_storage& address) {
  socklen_t size = sizeof address;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
}

}  // namespace

std::vector<int> SystemdListeners() {
  // sd_listen_fds checks LISTEN_PID, marks the descriptors close-on-exec
  // and clears the variables, so that no child takes them for its own.
  const int count = ::sd_listen_fds(1);
  std::vector<int> fds;
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
    if (::sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
      LogLine(Priority::Warning, "descriptor " + std::to_string(fd) +
                                     " from systemd is no listening stream socket: not served");
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    SendWithoutDelay(fd);
    fds.push_back(fd);
  }
  return fds;
}

int BindListener(const std::string& host, uint16_t port, std::string& error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return (error = "not a numeric address: " + host), -1;
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
  // IPv6 only, whatever net.ipv6.bindv6only says: [::] never takes IPv4
  // clients unseen; listening on both takes a second address.
  if (ok && found->ai_family == AF_INET6)
    ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) == 0;
  ok = ok && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, kBacklog) == 0;
  ::freeaddrinfo(found);
  if (ok) SendWithoutDelay(fd);
  if (ok) return fd;
  error = "can't listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return -1;
}

bool AllLoopback(const std::vector<int>& listeners) {
  for (int fd : listeners) {
    sockaddr_storage address{};
    uint8_t bytes[16];
    if (!LocalAddress(fd, address) || !PeerBytes(address, bytes) || !IsLoopback(bytes))
      return false;
  }
  return true;
}

uint16_t PortBeyondLoopback(const std::vector<int>& listeners) {
  for (int fd : listeners) {
    sockaddr_storage address{};
    uint8_t bytes[16];
    if (LocalAddress(fd, address) && PeerBytes(address, bytes) && !IsLoopback(bytes))
      return PortOf(address);
  }
  return 0;
}

std::string ListenerText(int fd) {
  sockaddr_storage address{};
  if (!LocalAddress(fd, address)) return "?";
  return AddressText(address) + " port " + std::to_string(PortOf(address));
}

}  // namespace lockserver
