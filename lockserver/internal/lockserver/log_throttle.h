// At most one log line a second for an event a client can repeat at will
// (refused and closed connections, accept failing for want of descriptors):
// the lines passed over are counted in the next one. Pure; one thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "lockserver/log.h"

namespace lockserver {

// log.h's RateLimit, with the count of the lines passed over as a note for
// the next line.
class LogThrottle {
 public:
  using Clock = RateLimit::Clock;
  explicit LogThrottle(Clock::duration interval = std::chrono::seconds(1)) : limit_(interval) {}

  // Whether a line may be written now; if so, what to append to it about
  // the lines passed over since the last one ("" when none).
  bool Pass(Clock::time_point now, std::string& note) {
    uint64_t skipped = 0;
    if (!limit_.Admit(now, skipped)) return false;
    note = skipped == 0 ? "" : " (and " + std::to_string(skipped) + " more like it since the last line)";
    return true;
  }

 private:
  RateLimit limit_;
};

}  // namespace lockserver
