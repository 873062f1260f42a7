// An admitted client connection: what its loop owns (the descriptor, its
// session) and what the accept loop keeps to count it against the limits
// and to choose one to close when the service is full.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "keylib/linux/posix_io.h"
#include "lockserver/options.h"

namespace lockserver {

struct Timeouts {
  std::chrono::milliseconds idle = kDefaultIdleTimeout;        // for the first byte of a request
  std::chrono::milliseconds request = kDefaultRequestTimeout;  // for the rest of it, and for the reply
};

// What a connection is doing: waiting for a request or reading one (since
// when), or being served. Written by the connection's loop; the accept loop
// reads it to propose a connection to close, and the connection's loop
// checks it again before closing.
class Activity {
 public:
  using Clock = std::chrono::steady_clock;
  Activity() { Waiting(); }
  void Waiting() { since_ = Clock::now().time_since_epoch().count(); }
  void Reading() { Waiting(); }
  void Served() { since_ = kServed; }
  // False while served; else true with the time it began to wait or read.
  bool Closable(Clock::time_point& since) const {
    const Clock::rep value = since_;
    if (value == kServed) return false;
    since = Clock::time_point(Clock::duration(value));
    return true;
  }
  bool Closable() const { return since_ != kServed; }
  // The connection has ended (set by its loop; its entry can go at once).
  void Ended() { ended_ = true; }
  bool ended() const { return ended_; }

 private:
  static constexpr Clock::rep kServed = -1;
  std::atomic<Clock::rep> since_{kServed};
  std::atomic<bool> ended_{false};
};

struct Admitted {
  uint64_t id = 0;
  keylib::FileDescriptor fd;
  std::string address;  // the peer's, for log lines
  std::string client;   // whom it counts against
  uint8_t peer[16] = {};  // the peer's address, IPv4 mapped: checked again on reload
  std::shared_ptr<Activity> activity = std::make_shared<Activity>();
};

}  // namespace lockserver
