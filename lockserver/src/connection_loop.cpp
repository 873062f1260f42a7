// The connection loop's thread.
#include "connection_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log.h"
#include "transport.h"

namespace lockserver {
namespace {

// Deadlines are seconds long: checking them this often is precise enough,
// and costs a busy loop nothing per request.
constexpr std::chrono::milliseconds kDeadlineCheck{100};
// Ready connections beyond this number come with the next epoll_wait, after posted work and due
// deadlines have had their turn.
constexpr int kEventsAtOnce = 64;

}  // namespace

// The timeouts are copied, and the sessions refer to that copy.
ConnectionLoop::ConnectionLoop(KeyService& service, ssl_ctx_st* tls, const Timeouts& timeouts,
                               Release release)
    : service_(service), tls_(tls), timeouts_(timeouts), release_(std::move(release)) {}

bool ConnectionLoop::Start(std::string& error) {
  epoll_ = keylib::FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
  wake_ = keylib::FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // the wake-up: no session
  if (!epoll_.valid() || !wake_.valid() ||
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) {
    error = std::string("connection loop: ") + std::strerror(errno);
    return false;
  }
  // Run never returns and uses this object, so after a successful start the loop must not be
  // destroyed.
  std::thread([this] { Run(); }).detach();
  return true;
}

void ConnectionLoop::Adopt(Admitted* admitted) {
  std::lock_guard lock(postedMutex_);
  adopted_.push_back(admitted);
  // Only the first post during a sleep writes to the eventfd; the exchange clears asleep_, so
  // later ones skip the system call.
  if (std::exchange(asleep_, false)) ::eventfd_write(wake_.get(), 1);
}

// The session pointer stays valid until the reply is taken, because a session being served doesn't
// finish.
void ConnectionLoop::PostReply(ClientSession* session, std::vector<uint8_t> reply) {
  std::lock_guard lock(postedMutex_);
  replies_.emplace_back(session, std::move(reply));
  if (std::exchange(asleep_, false)) ::eventfd_write(wake_.get(), 1);
}

void ConnectionLoop::Run() {
  for (;;) {
    TakePosted();
    Wait();
    if (Clock::now() >= nextCheck_) CheckDeadlines();
  }
}

// Sleeps only when nothing was posted; the events that came are handled.
void ConnectionLoop::Wait() {
  bool sleep = false;
  {
    std::lock_guard lock(postedMutex_);
    // Checked and set under the mutex that posts take, so no post is missed: one made before this
    // line leaves a queue non-empty and the wait only polls, one made after it sees asleep_ and
    // writes to the eventfd.
    sleep = asleep_ = adopted_.empty() && replies_.empty();
  }
  epoll_event events[kEventsAtOnce];
  const int count = ::epoll_wait(epoll_.get(), events, kEventsAtOnce, sleep ? SleepLimit() : 0);
  // A wake by a socket or by the time limit leaves asleep_ set; clearing it spares later posts a
  // needless write.
  if (sleep) {
    std::lock_guard lock(postedMutex_);
    asleep_ = false;
  }
  for (int i = 0; i < count; ++i) {
    auto* session = static_cast<ClientSession*>(events[i].data.ptr);
    // Reading resets the eventfd, which is watched level-triggered and would otherwise end every
    // wait at once. The posted work itself is taken by TakePosted on the next round.
    if (session == nullptr) {
      eventfd_t ignored;
      ::eventfd_read(wake_.get(), &ignored);
      continue;
    }
    session->OnReady(events[i].events);
    Settle(session);
  }
}

// Milliseconds until the deadlines are due to be checked; without a
// connection there are none, and the loop sleeps until something comes.
int ConnectionLoop::SleepLimit() const {
  if (sessions_.empty()) return -1;
  // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
  // check is due.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextCheck_ - Clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

void ConnectionLoop::TakePosted() {
  std::vector<Admitted*> adopted;
  std::vector<std::pair<ClientSession*, std::vector<uint8_t>>> replies;
  {
    // The queues are only swapped under the mutex. Sessions run after it is released, as a reply
    // or a new connection can lead to PostReply on this same thread, which takes the mutex again.
    std::lock_guard lock(postedMutex_);
    adopted.swap(adopted_);
    replies.swap(replies_);
  }
  for (auto& [session, reply] : replies) {
    session->OnReply(std::move(reply));
    Settle(session);
  }
  for (Admitted* admitted : adopted) Begin(admitted);
}

// Either ends with the session in sessions_ and run once, or gives the connection back through
// release_.
void ConnectionLoop::Begin(Admitted* admitted) {
  const int fd = admitted->fd.get();
  std::string error;
  std::unique_ptr<Transport> transport =
      tls_ != nullptr ? TlsTransport(fd, tls_, error) : PlainTransport(fd);
  if (!transport) {
    ServiceMetrics().CountTlsHandshake(false);
    LogLine(PeerPriority::Warning, admitted->address + ": " + error);
    return release_(admitted);
  }
  auto owned = std::make_unique<ClientSession>(*admitted, std::move(transport), tls_ != nullptr,
                                               service_, timeouts_, *this);
  ClientSession* session = owned.get();
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.ptr = session;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    LogLine(Priority::Warning, admitted->address + ": connection dropped: " + std::strerror(errno));
    // Destroys the session and its transport before the descriptor is given back.
    owned.reset();
    return release_(admitted);
  }
  sessions_.emplace(session, std::move(owned));
  // Data may have arrived before the socket was added, so the first run doesn't depend on an
  // event. It also starts a TLS handshake.
  session->OnReady(EPOLLIN | EPOLLOUT);  // what came before it was watched
  Settle(session);
}

void ConnectionLoop::Settle(ClientSession* session) {
  if (!session->finished()) return;
  // Fetched first, because erasing the session destroys the reference to it.
  Admitted* admitted = &session->admitted();
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, admitted->fd.get(), nullptr);
  sessions_.erase(session);  // the transport goes before its descriptor
  release_(admitted);
}

void ConnectionLoop::CheckDeadlines() {
  const Clock::time_point now = Clock::now();
  nextCheck_ = now + kDeadlineCheck;
  // Settle erases from sessions_, which would invalidate the iterator of the loop below, so
  // finished sessions are gathered first.
  std::vector<ClientSession*> ended;
  for (auto& [session, owned] : sessions_) {
    session->CheckDeadline(now);
    if (session->finished()) ended.push_back(session);
  }
  for (ClientSession* session : ended) Settle(session);
}

}  // namespace lockserver
