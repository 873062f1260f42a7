// Accepting clients: who may connect, how many at once, and a thread of its
// own for each admitted connection, so that a slow or silent client holds up
// nobody but itself. The key service serialises key access behind them.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "connection.h"
#include "key_service.h"
#include "options.h"

namespace lockserver {

class Server {
 public:
  // tls: the server context when connections are TLS, else nullptr.
  Server(const Options& options, KeyService& service, ssl_ctx_st* tls);

  // Serves the listening sockets until stopFd becomes readable.
  void Run(const std::vector<int>& listeners, int stopFd);

 private:
  struct Peer;
  void Accept(int listener);
  bool Admit(const std::string& address, std::string& why);
  void Leave(const std::string& address);
  static void* ConnectionThread(void* argument);
  void Serve(int fd, const std::string& address);

  const Options& options_;
  KeyService& service_;
  ssl_ctx_st* tls_;
  Timeouts timeouts_;
  std::mutex countsMutex_;
  int connections_ = 0;
  std::map<std::string, int> perPeer_;
};

}  // namespace lockserver
