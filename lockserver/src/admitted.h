// An admitted client connection as the accept loop keeps it: what it counts
// against the limits and what it needs to choose one to close.
#pragma once
#include <atomic>
#include <chrono>
#include <string>

#include "keylib/posix_io.h"

namespace lockserver {

struct Timeouts {
  std::chrono::milliseconds idle{30000};     // for the first byte of a request
  std::chrono::milliseconds request{5000};   // for the rest of it, and for the reply
};

// What a connection is doing, read by the accept loop when it must choose a
// connection to close: waiting for a request or reading one (since when),
// or being served.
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

 private:
  static constexpr Clock::rep kServed = -1;
  std::atomic<Clock::rep> since_{kServed};
};

struct Admitted {
  keylib::FileDescriptor fd;
  std::string address;
  std::string client;
  Activity activity;
  bool closing = false;  // shut down to make room; no longer counted
};

}  // namespace lockserver
