// One thread serving many client connections: epoll, edge-triggered, with
// the connections' sessions, their deadlines, and the replies the key
// service hands back from its own threads. A request costs no thread a wake
// of its own: under load the loop goes from ready connection to ready
// connection, and a reply is written by the loop that read its request.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "admitted.h"
#include "client_session.h"
#include "key_service.h"
#include "keylib/posix_io.h"

namespace lockserver {

class ConnectionLoop {
 public:
  // Given back once its session has ended: the accept loop closes it.
  using Release = std::function<void(Admitted*)>;
  // tls: the server context when connections are TLS, else nullptr.
  ConnectionLoop(KeyService& service, ssl_ctx_st* tls, const Timeouts& timeouts, Release release);
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Starts the thread; false with the reason when the loop can't be made.
  // The thread lives as long as the process.
  bool Start(std::string& error);
  // From any thread: the loop takes the admitted connection on.
  void Adopt(Admitted* admitted);
  // From any thread: the reply to the request session is being served.
  void PostReply(ClientSession* session, std::vector<uint8_t> reply);

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  void Wait();
  int SleepLimit() const;
  void TakePosted();
  void Begin(Admitted* admitted);
  // After a session ran: ends it when it has finished.
  void Settle(ClientSession* session);
  void CheckDeadlines();

  KeyService& service_;
  ssl_ctx_st* tls_;
  const Timeouts timeouts_;
  const Release release_;
  keylib::FileDescriptor epoll_;
  keylib::FileDescriptor wake_;  // an eventfd: something was posted
  std::mutex postedMutex_;
  std::vector<Admitted*> adopted_;
  std::vector<std::pair<ClientSession*, std::vector<uint8_t>>> replies_;
  bool asleep_ = false;  // in epoll_wait with nothing posted: a post must wake it
  // The loop thread's own.
  std::unordered_map<ClientSession*, std::unique_ptr<ClientSession>> sessions_;
  Clock::time_point nextCheck_{};
};

}  // namespace lockserver
