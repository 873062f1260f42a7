// The connection loop: sessions, their deadlines, reconfiguring and draining.
#include "lockserver/connection_loop.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstring>

#include "lockserver/log.h"
#include "lockserver/transport.h"

namespace lockserver {

ConnectionLoop::ConnectionLoop(KeyService& service, Released released)
    : service_(service), released_(std::move(released)) {}

bool ConnectionLoop::Start(LoopSettings settings, std::string& error) {
  timeouts_ = settings.timeouts;
  tls_ = std::move(settings.tls);
  allow_ = std::move(settings.allow);
  return loop_.Open(error) && loop_.Start(error);
}

void ConnectionLoop::Adopt(std::unique_ptr<Admitted> admitted) {
  // std::function needs a copyable task: the connection travels in a shared_ptr.
  std::shared_ptr<Admitted> held(std::move(admitted));
  loop_.Post([this, held]() mutable {
    Begin(std::make_unique<Admitted>(std::move(*held)));
  });
}

void ConnectionLoop::PostReply(uint64_t session, std::vector<uint8_t> reply) {
  auto held = std::make_shared<std::vector<uint8_t>>(std::move(reply));
  loop_.Post([this, session, held] {
    const auto found = sessions_.find(session);
    if (found == sessions_.end()) return;  // closed while served (a stop's deadline)
    ClientSession* s = found->second.get();
    s->OnReply(std::move(*held));
    Settle(s);
  });
}

void ConnectionLoop::CloseToMakeRoom(uint64_t id, std::string newcomer, std::function<void()> kept) {
  loop_.Post([this, id, newcomer = std::move(newcomer), kept = std::move(kept)] {
    const auto found = sessions_.find(id);
    if (found == sessions_.end() || !found->second->admitted().activity->Closable()) return kept();
    ClientSession* session = found->second.get();
    ServiceMetrics().CountRoomMade();
    // The line before the close: whoever sees the close finds it written.
    if (std::string note; roomLog_.Pass(Clock::now(), note))
      LogLine(Priority::Notice, session->admitted().address + " (" + session->admitted().client +
                                    "): connection closed to make room for " + newcomer + note);
    session->Close(nullptr);
    End(session);
  });
}

void ConnectionLoop::Reconfigure(LoopSettings settings) {
  auto held = std::make_shared<LoopSettings>(std::move(settings));
  loop_.Post([this, held] {
    timeouts_ = held->timeouts;
    tls_ = std::move(held->tls);
    allow_ = std::move(held->allow);
    std::vector<ClientSession*> refused;
    for (auto& [id, session] : sessions_)
      if (!PeerAllowed(allow_, session->admitted().peer)) refused.push_back(session.get());
    for (ClientSession* session : refused) {
      session->Close("connection closed: no longer in the allowed networks");
      End(session);
    }
  });
}

void ConnectionLoop::Drain(Clock::time_point deadline) {
  loop_.Post([this, deadline] {
    draining_ = true;
    loop_.AddTimer(deadline, [this] { CloseRemaining(); });
    std::vector<ClientSession*> all;
    for (auto& [id, session] : sessions_) all.push_back(session.get());
    for (ClientSession* session : all) {
      session->Drain();
      Settle(session);
    }
    QuitWhenDrained();
  });
}

void ConnectionLoop::CloseRemaining() {
  if (!sessions_.empty())
    LogLine(Priority::Notice, "stopping: " + std::to_string(sessions_.size()) +
                                  " connections still busy closed");
  while (!sessions_.empty()) {
    ClientSession* session = sessions_.begin()->second.get();
    session->Close(nullptr);
    End(session);
  }
  loop_.Quit();
}

void ConnectionLoop::QuitWhenDrained() {
  if (draining_ && sessions_.empty()) loop_.Quit();
}

void ConnectionLoop::Begin(std::unique_ptr<Admitted> admitted) {
  const uint64_t id = admitted->id;
  if (draining_) {
    admitted.reset();  // adopted as the stop began: closed unread
    return released_(id);
  }
  const int fd = admitted->fd.get();
  std::string error;
  std::unique_ptr<Transport> transport =
      tls_ ? TlsTransport(fd, tls_.get(), error) : PlainTransport(fd);
  if (!transport) {
    ServiceMetrics().CountTlsHandshake(false);
    LogLine(PeerPriority::Warning, admitted->address + ": " + error);
    admitted.reset();
    return released_(id);
  }
  const bool tls = tls_ != nullptr;
  auto owned = std::make_unique<ClientSession>(std::move(admitted), std::move(transport), tls,
                                               service_, timeouts_, *this);
  ClientSession* session = owned.get();
  if (!loop_.Watch(fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, session)) {
    LogLine(Priority::Warning, session->admitted().address + ": connection dropped: " +
                                   std::strerror(errno));
    owned.reset();
    return released_(id);
  }
  sessions_.emplace(id, std::move(owned));
  session->OnReady(EPOLLIN | EPOLLOUT);  // what came before it was watched
  Settle(session);
}

void ConnectionLoop::Settle(ClientSession* session) {
  if (session->finished())
    End(session);
  else
    FileDeadline(session);
  QuitWhenDrained();
}

void ConnectionLoop::End(ClientSession* session) {
  const uint64_t id = session->admitted().id;
  deadlines_.erase({session->filedDeadline(), id});
  loop_.Unwatch(session->admitted().fd.get(), session);
  session->admitted().activity->Ended();
  sessions_.erase(id);  // the transport goes before its descriptor
  released_(id);
}

// A session's deadline moves with each step; the timer is moved only when
// the nearest one comes closer.
void ConnectionLoop::FileDeadline(ClientSession* session) {
  const uint64_t id = session->admitted().id;
  const Clock::time_point filed = session->filedDeadline(), due = session->deadline();
  if (filed == due) return;
  deadlines_.erase({filed, id});
  session->FiledDeadline(due);
  if (due == Clock::time_point::max()) return;  // being served: no deadline
  deadlines_.emplace(due, id);
  if (due < timerAt_) {
    if (deadlineTimer_ != 0) loop_.CancelTimer(deadlineTimer_);
    timerAt_ = due;
    deadlineTimer_ = loop_.AddTimer(due, [this] { DeadlineDue(); });
  }
}

void ConnectionLoop::DeadlineDue() {
  deadlineTimer_ = 0;
  timerAt_ = Clock::time_point::max();
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    ClientSession* session = sessions_.at(deadlines_.begin()->second).get();
    session->CheckDeadline(now);
    Settle(session);
  }
  if (deadlines_.empty()) return;
  timerAt_ = deadlines_.begin()->first;
  deadlineTimer_ = loop_.AddTimer(timerAt_, [this] { DeadlineDue(); });
}

}  // namespace lockserver
