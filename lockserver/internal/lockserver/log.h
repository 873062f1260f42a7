// One line per event on standard error (the journal when systemd runs us),
// each with its syslog priority: "<3>text" as sd-daemon(3) has it, or
// "lockserver: text" on a terminal.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace lockserver {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// The priority of an event that a network peer can cause as often as it
// likes (a refused connection, a bad request, a time-out). Its lines are
// rate-limited to one a second for each kind of event, so that a flood of
// them can't flood the journal; the next line of that kind that gets
// through says how many were left out. The kind is the line's text after
// the peer's address: such lines read "ADDRESS: what happened".
enum class PeerPriority { Warning = 4, Notice = 5, Info = 6, Debug = 7 };

void LogLine(Priority priority, const std::string& line);
void LogLine(PeerPriority priority, const std::string& line);

// How the next line let through tells of the ones held back before it: the
// count between before and after.
struct HeldBackNote {
  const char* before;
  const char* after;
};
// For a peer's event lines (LogLine with a PeerPriority).
inline constexpr HeldBackNote kNotLoggedNote{" (", " more like it not logged)"};
// For the lines of the service's own that a client can repeat at will
// (refused and closed connections, accept failing for want of descriptors).
inline constexpr HeldBackNote kSinceTheLastLineNote{" (and ", " more like it since the last line)"};

// At most one event per interval; counts the ones it holds back. Not
// thread-safe: the caller serialises.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimit(HeldBackNote note = kSinceTheLastLineNote,
                     Clock::duration interval = std::chrono::seconds(1))
      : interval_(interval), note_(note) {}

  // Whether an event at now may be logged. When it may, suppressed is how
  // many were held back since the last one that was.
  bool Admit(Clock::time_point now, uint64_t& suppressed);
  // Whether a line may be written now; if so, what to append to it about
  // the lines held back since the last one, in this limit's note ("" when none).
  bool Pass(Clock::time_point now, std::string& note);

 private:
  Clock::duration interval_;
  HeldBackNote note_;
  Clock::time_point last_{};
  bool any_ = false;
  uint64_t held_ = 0;
};

// The kind of a peer's event: the line without the "ADDRESS: " it begins with.
std::string_view EventKind(std::string_view line);

// The text with each control character a space: one line, nothing a
// terminal would act on.
std::string OneLine(std::string_view text);

// The line as written: with its priority prefix, or plain for a terminal.
std::string FormatLogLine(Priority priority, const std::string& line, bool terminal);

}  // namespace lockserver
