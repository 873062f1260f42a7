// The accept loop and the connection threads.
#include "server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client_accounting.h"
#include "log.h"
#include "peer_owner.h"
#include "metrics.h"

namespace lockserver {
namespace {

// Small stacks: a thousand idle connections should cost little memory.
constexpr std::size_t kThreadStack = 256 * 1024;
// Out of descriptors: the listeners rest this long, and say so at most once a second.
constexpr std::chrono::milliseconds kAcceptPause{100};

bool IsDescriptorShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

std::string Server::ClientOfPeer(int fd, const sockaddr_storage& peer, const uint8_t (&bytes)[16]) {
  if (!IsLoopback(bytes)) return ClientOf(bytes, std::nullopt);
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
    return ClientOf(bytes, std::nullopt);
  return ClientOf(bytes, owners_.LoopbackPeerOwner(peer, local));
}

Server::Server(const Options& options, KeyService& service, ssl_ctx_st* tls)
    : options_(options), service_(service), tls_(tls) {
  timeouts_.idle = options.idleTimeout;
  timeouts_.request = options.requestTimeout;
}

void Server::Run(const std::vector<int>& listeners, int stopFd) {
  std::vector<pollfd> entries;
  entries.push_back({stopFd, POLLIN, 0});
  for (int fd : listeners) entries.push_back({fd, POLLIN, 0});
  for (;;) {
    // While resting, only the stop signal is watched.
    const bool resting = Clock::now() < acceptAgainAt_;
    for (pollfd& entry : entries) entry.revents = 0;
    if (::poll(entries.data(), resting ? 1 : entries.size(),
               resting ? MillisecondsUntil(acceptAgainAt_) : -1) < 0) {
      if (errno == EINTR) continue;
      LogLine(Priority::Error, std::string("poll failed: ") + std::strerror(errno));
      return;
    }
    if (entries.front().revents != 0) return;
    for (std::size_t i = 1; i < entries.size(); ++i)
      if (entries[i].revents & POLLIN) Accept(entries[i].fd);
  }
}

void Server::Accept(int listener) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (IsDescriptorShortage(errno)) return OutOfDescriptors(errno);
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
      LogLine(PeerPriority::Warning, std::string("accept failed: ") + std::strerror(errno));
    return;
  }
  uint8_t bytes[16];
  const std::string address = AddressText(peer);
  std::string why = "not in the allowed networks";
  Connection* connection = nullptr;
  if (PeerBytes(peer, bytes) && PeerAllowed(options_.allow, bytes))
    connection = Register(fd, address, ClientOfPeer(fd, peer, bytes), why);
  if (connection) {
    // A reply goes out at once, whatever the client left unacknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  if (connection && StartThread(connection)) return;
  if (connection) why = "no thread for it";
  ServiceMetrics().CountRefusedConnection(why);
  // The line before the close: whoever sees the close finds it written.
  if (std::string note; refusedLog_.Pass(Clock::now(), note))
    LogLine(Priority::Notice, address + ": connection refused: " + why + note);
  if (connection)
    Unregister(connection);  // closes fd
  else
    ::close(fd);
}

bool Server::StartThread(Connection* connection) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kThreadStack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, &Server::ConnectionThread, connection);
  pthread_attr_destroy(&attributes);
  return rc == 0;
}

// accept() can't take the waiting connection without a descriptor, and it
// stays ready: rather than spin on it, the listeners rest for a moment.
void Server::OutOfDescriptors(int error) {
  const auto now = Clock::now();
  acceptAgainAt_ = now + kAcceptPause;
  if (std::string note; descriptorLog_.Pass(now, note))
    LogLine(Priority::Warning, std::string("accept failed: ") + std::strerror(error) +
                                   "; not accepting for a moment" + note);
}

Server::Connection* Server::Register(int fd, const std::string& address,
                                     const std::string& client, std::string& why) {
  std::lock_guard lock(connectionsMutex_);
  std::vector<Held> held;
  std::vector<Connection*> counted;
  for (const auto& [key, connection] : connections_) {
    if (connection->closing) continue;
    Held h{connection->client, false, {}};
    h.closable = connection->activity.Closable(h.since);
    held.push_back(h);
    counted.push_back(key);
  }
  const Admission admission = Admit(held, client, options_.maxConnections, options_.maxPerClient);
  if (!admission.admit) return (why = admission.refusal), nullptr;
  if (admission.close) MakeRoom(*counted[*admission.close], client);
  auto connection = std::make_unique<Connection>();
  connection->server = this;
  connection->fd = keylib::FileDescriptor(fd);
  connection->address = address;
  connection->client = client;
  Connection* key = connection.get();
  connections_.emplace(key, std::move(connection));
  return key;
}

// The connection's thread sees its stream end and leaves.
void Server::MakeRoom(Connection& victim, const std::string& newcomer) {
  if (std::string note; roomLog_.Pass(Clock::now(), note))
    LogLine(Priority::Notice, victim.address + " (" + victim.client +
                                  "): connection closed to make room for " + newcomer + note);
  ServiceMetrics().CountRoomMade();
  victim.closing = true;
  ::shutdown(victim.fd.get(), SHUT_RDWR);
}

void Server::Unregister(Connection* connection) {
  std::lock_guard lock(connectionsMutex_);
  connections_.erase(connection);
}

void* Server::ConnectionThread(void* argument) {
  auto* connection = static_cast<Connection*>(argument);
  Server* server = connection->server;
  server->Serve(*connection);
  server->Unregister(connection);  // closes the descriptor, after the stream is gone
  return nullptr;
}

void Server::Serve(Connection& connection) {
  const OpenConnection open;
  std::unique_ptr<Stream> stream;
  if (tls_ == nullptr) {
    stream = PlainStream(connection.fd.get());
  } else {
    std::string error;
    stream = TlsStream(connection.fd.get(), tls_, Clock::now() + timeouts_.request, error);
    ServiceMetrics().CountTlsHandshake(stream != nullptr);
    if (!stream) {
      LogLine(PeerPriority::Warning, connection.address + ": " + error);
      return;
    }
  }
  ServeConnection(*stream, service_, timeouts_, connection.address, connection.activity);
}

}  // namespace lockserver
