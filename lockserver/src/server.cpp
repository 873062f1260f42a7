// The accept loop: admission, reload and the orderly stop.
#include "lockserver/server.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "lockserver/client_accounting.h"
#include "lockserver/freed_memory.h"
#include "lockserver/listeners.h"
#include "lockserver/log.h"
#include "lockserver/metrics.h"
#include "lockserver/systemd_notify.h"

namespace lockserver {
namespace {

// A loop for each core, so that TLS handshakes use them all; a few at most.
std::size_t LoopCount() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

}  // namespace

// The signals as the accept loop takes them.
class Server::Signals final : public Watcher {
 public:
  Signals(Server& server, int fd) : server_(server), fd_(fd) {}
  void OnEvents(uint32_t) override {
    signalfd_siginfo info{};
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP)
        server_.Reload();
      else
        server_.BeginStop();
    }
  }

 private:
  Server& server_;
  int fd_;
};

Server::Server(KeyService& service, ConfigurationSource reload)
    : service_(service), reload_(std::move(reload)) {}

Server::~Server() = default;

bool Server::Run(Configuration initial, std::vector<int> listeners, int signalFd) {
  configuration_ = std::move(initial);
  if (!Start(std::move(listeners), signalFd)) {
    for (auto& loop : loops_) loop->Drain(Clock::now());
    for (auto& loop : loops_) loop->Join();
    return false;
  }
  NotifyReady();
  acceptLoop_.Run();
  Drain();
  return true;
}

bool Server::Start(std::vector<int> listeners, int signalFd) {
  std::string error;
  bool ok = acceptLoop_.Open(error);
  for (std::size_t i = 0; ok && i < LoopCount(); ++i) {
    loops_.push_back(std::make_unique<ConnectionLoop>(service_, [this](uint64_t id) {
      acceptLoop_.Post([this, id] { Released(id); });
    }));
    ok = loops_.back()->Start(SettingsOf(configuration_), error);
  }
  for (int fd : listeners) {
    const std::string text = ListenerText(fd);
    listeners_.push_back(std::make_unique<ListeningSocket>(
        acceptLoop_, keylib::FileDescriptor(fd), "accept",
        [this](keylib::FileDescriptor accepted, const sockaddr_storage& peer) {
          Accepted(std::move(accepted), peer);
        }));
    if (!ok) continue;
    if (!(ok = listeners_.back()->Start())) error = "listening: " + std::string(std::strerror(errno));
    if (ok)
      LogLine(Priority::Notice, "listening on " + text +
                                    (configuration_.tls ? " (TLS 1.3)" : " (plain TCP)"));
  }
  metrics_ = std::make_unique<MetricsEndpoint>(acceptLoop_);
  ok = ok && metrics_->Serve(configuration_.options.metrics, configuration_.options.allow, error);
  signals_ = std::make_unique<Signals>(*this, signalFd);
  if (ok && !acceptLoop_.Watch(signalFd, EPOLLIN, signals_.get()))
    ok = false, error = std::string("signals: ") + std::strerror(errno);
  if (!ok) LogLine(Priority::Error, error);
  return ok;
}

LoopSettings Server::SettingsOf(const Configuration& configuration) const {
  LoopSettings settings;
  settings.timeouts.idle = configuration.options.idleTimeout;
  settings.timeouts.request = configuration.options.requestTimeout;
  settings.tls = configuration.tls;
  settings.allow = configuration.options.allow;
  return settings;
}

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

void Server::Accepted(keylib::FileDescriptor fd, const sockaddr_storage& peer) {
  auto admitted = std::make_unique<Admitted>();
  const std::string address = AddressText(peer);
  if (!PeerBytes(peer, admitted->peer) || !PeerAllowed(configuration_.options.allow, admitted->peer))
    return Refuse(address, RefusalReason::NotAllowed);
  const std::string client = ClientOfPeer(fd.get(), peer, admitted->peer);
  std::vector<Held> held;
  std::vector<uint64_t> counted;
  std::erase_if(connections_, [](const auto& c) { return c.second.activity->ended(); });
  for (const auto& [id, entry] : connections_) {
    if (entry.closing) continue;
    Held h{entry.client, false, {}};
    h.closable = entry.activity->Closable(h.since);
    held.push_back(h);
    counted.push_back(id);
  }
  const Options& options = configuration_.options;
  const Admission admission = Admit(held, client, options.maxConnections, options.maxPerClient);
  if (!admission.admit) return Refuse(address, admission.refusal);
  if (admission.close) MakeRoom(counted[*admission.close], client);
  admitted->id = nextId_++;
  admitted->fd = std::move(fd);
  admitted->address = address;
  admitted->client = client;
  ConnectionLoop* loop = loops_[nextLoop_++ % loops_.size()].get();
  connections_.emplace(admitted->id, Entry{client, address, admitted->activity, loop, false});
  loop->Adopt(std::move(admitted));
}

void Server::Refuse(const std::string& address, RefusalReason why) {
  ServiceMetrics().CountRefusedConnection(why);
  // The line before the close: whoever sees the close finds it written.
  if (std::string note; refusedLog_.Pass(Clock::now(), note))
    LogLine(Priority::Notice, address + ": connection refused: " + RefusalText(why) + note);
}

// The victim's loop closes it unless it has begun to be served meanwhile;
// it is not counted while that is decided.
void Server::MakeRoom(uint64_t victim, const std::string& newcomer) {
  Entry& entry = connections_.at(victim);
  entry.closing = true;
  entry.loop->CloseToMakeRoom(victim, newcomer, [this, victim] {
    acceptLoop_.Post([this, victim] {
      if (const auto found = connections_.find(victim); found != connections_.end())
        found->second.closing = false;
    });
  });
}

void Server::Released(uint64_t id) {
  connections_.erase(id);
  ReturnFreedMemory(connections_.size());
}

void Server::Reload() {
  NotifyReloading();
  Configuration next;
  std::string error;
  if (!reload_(next, error) || !metrics_->Serve(next.options.metrics, next.options.allow, error)) {
    ServiceMetrics().ConfigLoaded(false, std::chrono::system_clock::now());
    LogLine(Priority::Error, "reload: " + error + "; the running configuration stays");
    return NotifyReady();
  }
  if (next.options.listen.size() != configuration_.options.listen.size() ||
      !std::equal(next.options.listen.begin(), next.options.listen.end(),
                  configuration_.options.listen.begin(), [](const auto& a, const auto& b) {
                    return a.host == b.host && a.port == b.port;
                  }))
    LogLine(Priority::Warning, "reload: the listening addresses change only with a restart");
  configuration_ = std::move(next);
  for (auto& loop : loops_) loop->Reconfigure(SettingsOf(configuration_));
  ServiceMetrics().ConfigLoaded(true, std::chrono::system_clock::now());
  LogLine(Priority::Notice, "configuration reloaded");
  NotifyReady();
}

void Server::BeginStop() {
  NotifyStopping();
  LogLine(Priority::Notice, "stopping");
  listeners_.clear();
  metrics_->Close();
  acceptLoop_.Quit();
}

// After the accept loop: the connection loops answer what they have read,
// then end; whatever is left at the stop time-out is closed.
void Server::Drain() {
  const Clock::time_point deadline = Clock::now() + configuration_.options.stopTimeout;
  for (auto& loop : loops_) loop->Drain(deadline);
  for (auto& loop : loops_) loop->Join();
}

}  // namespace lockserver
