// One thread serving many client connections: an event loop (epoll,
// edge-triggered) with the connections' sessions, a timer at the nearest
// deadline, and the replies the key service hands back from its own
// threads. A request costs no thread a wake of its own: under load the loop
// goes from ready connection to ready connection, and a reply is written by
// the loop that read its request. Every connection belongs to one loop,
// which alone decides when it ends.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lockserver/address_rules.h"
#include "lockserver/admitted.h"
#include "lockserver/client_session.h"
#include "lockserver/event_loop.h"
#include "lockserver/key_service.h"
#include "lockserver/log.h"

namespace lockserver {

// What a loop serves its connections with; a reload hands over new ones.
struct LoopSettings {
  Timeouts timeouts;
  std::shared_ptr<ssl_ctx_st> tls;  // null: plain TCP
  std::vector<Cidr> allow;          // empty: every peer (the loopback default)
};

class ConnectionLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // Called on the loop's thread once a connection has ended and its
  // descriptor is closed.
  using Released = std::function<void(uint64_t id)>;
  ConnectionLoop(KeyService& service, Released released);
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Starts the thread; false with the reason when the loop can't be made.
  bool Start(LoopSettings settings, std::string& error);

  // From any thread.
  void Adopt(std::unique_ptr<Admitted> admitted);
  // Closes the connection, with a log line, if it still waits for or reads
  // a request (a request being served is never cut off); kept is called
  // when it didn't.
  void CloseToMakeRoom(uint64_t id, std::string newcomer, std::function<void()> kept);
  // New settings for new connections and deadlines; connections from peers
  // no longer allowed are closed.
  void Reconfigure(LoopSettings settings);
  // Stops taking requests: every request already read is answered, then
  // the connections close and the thread ends; at deadline whatever is
  // left is closed.
  void Drain(Clock::time_point deadline);
  void Join() { loop_.Join(); }
  // The reply to a session's request (from the key service's threads).
  void PostReply(uint64_t session, std::vector<uint8_t> reply);

  // From the loop's thread: after a session ran, ends it when it has
  // finished, else files its deadline.
  void Settle(ClientSession* session);

 private:
  void Begin(std::unique_ptr<Admitted> admitted);
  void End(ClientSession* session);
  void FileDeadline(ClientSession* session);
  void DeadlineDue();
  void CloseRemaining();
  void QuitWhenDrained();

  KeyService& service_;
  const Released released_;
  EventLoop loop_;
  // The loop thread's own.
  Timeouts timeouts_;
  std::shared_ptr<ssl_ctx_st> tls_;
  std::vector<Cidr> allow_;
  std::unordered_map<uint64_t, std::unique_ptr<ClientSession>> sessions_;
  // Each session's deadline as filed; the timer is set at the nearest.
  std::set<std::pair<Clock::time_point, uint64_t>> deadlines_;
  EventLoop::TimerId deadlineTimer_ = 0;
  Clock::time_point timerAt_ = Clock::time_point::max();
  bool draining_ = false;
  RateLimit roomLog_;
};

}  // namespace lockserver
