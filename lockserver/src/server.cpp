// The accept loop and the connection threads.
#include "server.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "log.h"
#include "metrics.h"

namespace lockserver {
namespace {

// Small stacks: a thousand idle connections should cost little memory.
constexpr std::size_t kThreadStack = 256 * 1024;

}  // namespace

struct Server::Peer {
  Server* server;
  int fd;
  std::string address;
};

Server::Server(const Options& options, KeyService& service, ssl_ctx_st* tls)
    : options_(options), service_(service), tls_(tls) {
  timeouts_.idle = options.idleTimeout;
  timeouts_.request = options.requestTimeout;
}

void Server::Run(const std::vector<int>& listeners, int stopFd) {
  std::vector<pollfd> entries;
  for (int fd : listeners) entries.push_back({fd, POLLIN, 0});
  entries.push_back({stopFd, POLLIN, 0});
  for (;;) {
    if (::poll(entries.data(), entries.size(), -1) < 0) {
      if (errno == EINTR) continue;
      LogLine(Priority::Error, std::string("poll failed: ") + std::strerror(errno));
      return;
    }
    if (entries.back().revents != 0) return;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i)
      if (entries[i].revents & POLLIN) Accept(entries[i].fd);
  }
}

void Server::Accept(int listener) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
      LogLine(PeerPriority::Warning, std::string("accept failed: ") + std::strerror(errno));
    return;
  }
  uint8_t bytes[16];
  const std::string address = AddressText(peer);
  std::string why;
  if (!PeerBytes(peer, bytes) || !PeerAllowed(options_.allow, bytes)) {
    why = "not in the allowed networks";
  } else if (Admit(address, why)) {
    auto* argument = new Peer{this, fd, address};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, &Server::ConnectionThread, argument);
    pthread_attr_destroy(&attributes);
    if (rc == 0) return;
    delete argument;
    Leave(address);
    why = "no thread for it";
  }
  ServiceMetrics().CountRefusedConnection(why);
  LogLine(PeerPriority::Warning, address + ": connection refused: " + why);
  ::close(fd);
}

bool Server::Admit(const std::string& address, std::string& why) {
  std::lock_guard lock(countsMutex_);
  if (connections_ >= options_.maxConnections) return (why = "too many connections"), false;
  int& mine = perPeer_[address];
  if (mine >= options_.maxPerClient) return (why = "too many connections from this client"), false;
  ++mine;
  ++connections_;
  return true;
}

void Server::Leave(const std::string& address) {
  std::lock_guard lock(countsMutex_);
  --connections_;
  if (--perPeer_[address] <= 0) perPeer_.erase(address);
}

void* Server::ConnectionThread(void* argument) {
  std::unique_ptr<Peer> peer(static_cast<Peer*>(argument));
  peer->server->Serve(peer->fd, peer->address);
  peer->server->Leave(peer->address);
  return nullptr;
}

void Server::Serve(int fd, const std::string& address) {
  const OpenConnection open;
  std::unique_ptr<Stream> stream;
  if (tls_ == nullptr) {
    stream = PlainStream(fd);
  } else {
    std::string error;
    stream = TlsStream(fd, tls_, std::chrono::steady_clock::now() + timeouts_.request, error);
    ServiceMetrics().CountTlsHandshake(stream != nullptr);
    if (!stream) {
      LogLine(PeerPriority::Warning, address + ": " + error);
      return;
    }
  }
  ServeConnection(*stream, service_, timeouts_, address);
}

}  // namespace lockserver
