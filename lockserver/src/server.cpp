// The accept loop.
#include "server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "client_accounting.h"
#include "log.h"
#include "peer_owner.h"
#include "metrics.h"

namespace lockserver {
namespace {

// A loop for each core, so that TLS handshakes use them all; a few at most.
std::size_t LoopCount() {
  // hardware_concurrency() may return 0 when the count is unknown, and the lower bound makes that
  // one loop. 16 cores give 4.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}
// Out of descriptors: the listeners rest this long, and say so at most once a second.
constexpr std::chrono::milliseconds kAcceptPause{100};

bool IsDescriptorShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Rounds up: with 0.4 ms left, rounding down would give poll a timeout of 0 and spin until the
// time came. A time already past gives 0, since a negative timeout would make poll wait without
// end.
int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

// Only a loopback peer is looked up by uid, as its socket lives in this kernel. If the local
// address or the owner can't be had, the client is named without a uid, not refused.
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

bool Server::StartLoops() {
  for (std::size_t i = 0; i < LoopCount(); ++i) {
    // The callback erases the connection's entry in connections_ and takes connectionsMutex_, so
    // it must not be called with that mutex held.
    loops_.push_back(std::make_unique<ConnectionLoop>(
        service_, tls_, timeouts_, [this](Admitted* admitted) { Unregister(admitted); }));
    if (std::string error; !loops_.back()->Start(error)) {
      LogLine(Priority::Error, error);
      return false;
    }
  }
  return true;
}

bool Server::Run(const std::vector<int>& listeners, int stopFd) {
  if (!StartLoops()) return false;
  std::vector<pollfd> entries;
  // The stop descriptor has to be entry 0: while resting, poll gets a count of 1 and sees nothing
  // else, and the listener loop below starts at 1.
  entries.push_back({stopFd, POLLIN, 0});
  for (int fd : listeners) entries.push_back({fd, POLLIN, 0});
  for (;;) {
    // While resting, only the stop signal is watched.
    const bool resting = Clock::now() < acceptAgainAt_;
    // While resting, poll writes only the first entry. A listener's POLLIN left from the round
    // before would otherwise still stand and call Accept during the rest.
    for (pollfd& entry : entries) entry.revents = 0;
    if (::poll(entries.data(), resting ? 1 : entries.size(),
               resting ? MillisecondsUntil(acceptAgainAt_) : -1) < 0) {
      if (errno == EINTR) continue;
      LogLine(Priority::Error, std::string("poll failed: ") + std::strerror(errno));
      return true;
    }
    // Any event counts, an error or hang-up as well as POLLIN, and stopping comes before clients
    // that are waiting.
    if (entries.front().revents != 0) return true;
    // Each ready listener gives one connection a round. If more are queued, poll reports it again
    // at once, so a busy listener can't starve the others or the stop signal.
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
  // This reason stands when the address can't be converted or isn't allowed. Register replaces it
  // when admission refuses the client.
  std::string why = "not in the allowed networks";
  Connection* connection = nullptr;
  if (PeerBytes(peer, bytes) && PeerAllowed(options_.allow, bytes))
    connection = Register(fd, address, ClientOfPeer(fd, peer, bytes), why);
  if (connection) {
    // A reply goes out at once, whatever the client left unacknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Round robin: with 3 loops, connections go to 0, 1, 2, 0 and so on. The descriptor now belongs
  // to the entry in connections_, so the close at the end is for refused clients only.
  if (connection) return loops_[nextLoop_++ % loops_.size()]->Adopt(connection);
  ServiceMetrics().CountRefusedConnection(why);
  // The line before the close: whoever sees the close finds it written.
  if (std::string note; refusedLog_.Pass(Clock::now(), note))
    LogLine(Priority::Notice, address + ": connection refused: " + why + note);
  ::close(fd);
}

// accept() can't take the waiting connection without a descriptor, and it
// stays ready: rather than spin on it, the listeners rest for a moment.
void Server::OutOfDescriptors(int error) {
  const auto now = Clock::now();
  // Run reads this before each poll and leaves the listeners out until it has passed.
  acceptAgainAt_ = now + kAcceptPause;
  if (std::string note; descriptorLog_.Pass(now, note))
    LogLine(Priority::Warning, std::string("accept failed: ") + std::strerror(error) +
                                   "; not accepting for a moment" + note);
}

// On nullptr the descriptor is still the caller's to close. Otherwise the new entry owns it, and
// the pointer returned is also its key in the map.
Server::Connection* Server::Register(int fd, const std::string& address,
                                     const std::string& client, std::string& why) {
  std::lock_guard lock(connectionsMutex_);
  std::vector<Held> held;
  std::vector<Connection*> counted;
  for (const auto& [key, connection] : connections_) {
    // A connection told to close stays in the map until its loop lets it go. Counting it would
    // make a second newcomer close another victim, though room is already on its way.
    if (connection->closing) continue;
    Held h{connection->client, false, {}};
    h.closable = connection->activity.Closable(h.since);
    held.push_back(h);
    // Grows in step with held, so the index in admission.close finds its connection here.
    // Positions in the map won't do, as closing entries are skipped.
    counted.push_back(key);
  }
  const Admission admission = Admit(held, client, options_.maxConnections, options_.maxPerClient);
  if (!admission.admit) return (why = admission.refusal), nullptr;
  if (admission.close) MakeRoom(*counted[*admission.close], client);
  auto connection = std::make_unique<Connection>();
  connection->fd = keylib::FileDescriptor(fd);
  connection->address = address;
  connection->client = client;
  // Taken before the move below empties the unique_ptr.
  Connection* key = connection.get();
  connections_.emplace(key, std::move(connection));
  return key;
}

// The connection's loop sees its stream end and lets it go.
void Server::MakeRoom(Connection& victim, const std::string& newcomer) {
  if (std::string note; roomLog_.Pass(Clock::now(), note))
    LogLine(Priority::Notice, victim.address + " (" + victim.client +
                                  "): connection closed to make room for " + newcomer + note);
  ServiceMetrics().CountRoomMade();
  // Set under the mutex that Register holds, so the next admission leaves the victim out. The
  // descriptor is shut down but not closed, since the victim's loop may still be using it.
  victim.closing = true;
  ::shutdown(victim.fd.get(), SHUT_RDWR);
}

// Erasing the entry destroys the connection and closes its descriptor, so the caller must not use
// the pointer afterwards.
void Server::Unregister(Connection* connection) {
  std::lock_guard lock(connectionsMutex_);
  connections_.erase(connection);
}

}  // namespace lockserver
