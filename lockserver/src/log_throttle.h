// At most one log line a second for an event a client can repeat at will
// (refused and closed connections, accept failing for want of descriptors):
// the lines passed over are counted in the next one. Pure; one thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace lockserver {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

  // Whether a line may be written now; if so, what to append to it about
  // the lines passed over since the last one ("" when none).
  bool Pass(Clock::time_point now, std::string& note) {
    if (written_ && now < next_) return ++skipped_, false;
    note = skipped_ == 0 ? "" : " (and " + std::to_string(skipped_) + " more like it since the last line)";
    written_ = true;
    skipped_ = 0;
    next_ = now + interval_;
    return true;
  }

 private:
  Clock::duration interval_;
  bool written_ = false;
  Clock::time_point next_{};
  uint64_t skipped_ = 0;
};

}  // namespace lockserver
