// The service's threads: an accept loop on the calling thread (the
// listening sockets, the metrics port, the signals) and a few connection
// loops. The accept loop decides who may connect and how many at once and
// hands each admitted connection to a connection loop, where nothing waits
// for a client: a slow or silent client holds up nobody but itself. The key
// service serialises key access behind them.
//
// SIGHUP reloads the configuration; SIGTERM and SIGINT stop the service in
// order: no new connection, every request already read answered, then the
// threads end (within the stop time-out).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lockserver/admitted.h"
#include "lockserver/client_accounting.h"
#include "lockserver/connection_loop.h"
#include "lockserver/event_loop.h"
#include "lockserver/key_service.h"
#include "lockserver/listening_socket.h"
#include "lockserver/log.h"
#include "lockserver/metrics_http.h"
#include "lockserver/options.h"
#include "lockserver/peer_owner.h"

namespace lockserver {

// What the service runs with: the options and, when connections are TLS,
// the server context made from their files.
struct Configuration {
  Options options;
  std::shared_ptr<ssl_ctx_st> tls;
};
// Reads and checks the configuration anew; false with the reason.
using ConfigurationSource = std::function<bool(Configuration& out, std::string& error)>;

class Server {
 public:
  Server(KeyService& service, ConfigurationSource reload);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves the listening sockets until a stop signal comes through
  // signalFd (a signalfd for SIGTERM, SIGINT and SIGHUP), then stops in
  // order and returns true; false when the service can't start.
  bool Run(Configuration initial, std::vector<int> listeners, int signalFd);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::string client;
    std::string address;
    std::shared_ptr<const Activity> activity;
    ConnectionLoop* loop = nullptr;
    bool closing = false;  // asked to close to make room; no longer counted
  };
  class Signals;

  bool Start(std::vector<int> listeners, int signalFd);
  LoopSettings SettingsOf(const Configuration& configuration) const;
  void Accepted(keylib::FileDescriptor fd, const sockaddr_storage& peer);
  std::string ClientOfPeer(int fd, const sockaddr_storage& peer, const uint8_t (&bytes)[16]);
  void Refuse(const std::string& address, RefusalReason why);
  void MakeRoom(uint64_t victim, const std::string& newcomer);
  void Released(uint64_t id);
  void Reload();
  void BeginStop();
  void Drain();

  KeyService& service_;
  const ConfigurationSource reload_;
  Configuration configuration_;
  EventLoop acceptLoop_;
  std::vector<std::unique_ptr<ConnectionLoop>> loops_;
  std::vector<std::unique_ptr<ListeningSocket>> listeners_;
  std::unique_ptr<MetricsEndpoint> metrics_;
  std::unique_ptr<Signals> signals_;
  // The accept loop's own.
  std::unordered_map<uint64_t, Entry> connections_;
  uint64_t nextId_ = 1;
  std::size_t nextLoop_ = 0;
  RateLimit refusedLog_;
  PeerOwners owners_;
};

}  // namespace lockserver
