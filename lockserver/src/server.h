// Accepting clients: who may connect and how many at once. Each admitted
// connection goes to one of a few connection loops, where nothing waits for
// a client: a slow or silent client holds up nobody but itself. The key
// service serialises key access behind them.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "admitted.h"
#include "connection_loop.h"
#include "key_service.h"
#include "keylib/posix_io.h"
#include "log_throttle.h"
#include "options.h"
#include "peer_owner.h"

namespace lockserver {

class Server {
 public:
  // tls: the server context when connections are TLS, else nullptr.
  Server(const Options& options, KeyService& service, ssl_ctx_st* tls);

  // Serves the listening sockets until stopFd becomes readable; false when
  // the connection loops can't start.
  bool Run(const std::vector<int>& listeners, int stopFd);

 private:
  using Clock = std::chrono::steady_clock;
  using Connection = Admitted;
  void Accept(int listener);
  void OutOfDescriptors(int error);
  std::string ClientOfPeer(int fd, const sockaddr_storage& peer, const uint8_t (&bytes)[16]);
  Connection* Register(int fd, const std::string& address, const std::string& client,
                       std::string& why);
  void MakeRoom(Connection& victim, const std::string& newcomer);
  void Unregister(Connection* connection);
  bool StartLoops();

  const Options& options_;
  KeyService& service_;
  ssl_ctx_st* tls_;
  Timeouts timeouts_;
  Clock::time_point acceptAgainAt_{};
  // The accept loop's own.
  LogThrottle descriptorLog_, refusedLog_, roomLog_;
  PeerOwners owners_;
  std::mutex connectionsMutex_;
  // Closing a descriptor (the entry's end) and shutting one down to make
  // room both happen under the mutex: a number is never reused under us.
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<ConnectionLoop>> loops_;
  std::size_t nextLoop_ = 0;
};

}  // namespace lockserver
