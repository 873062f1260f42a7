#include "lockserver/log.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace lockserver {
namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

void WriteLocked(Priority priority, const std::string& line) {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const std::string text = FormatLogLine(priority, line, terminal);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool RateLimit::Admit(Clock::time_point now, uint64_t& suppressed) {
  if (any_ && now - last_ < interval_) {
    ++held_;
    return false;
  }
  suppressed = std::exchange(held_, 0);
  last_ = now;
  any_ = true;
  return true;
}

bool RateLimit::Pass(Clock::time_point now, std::string& note) {
  uint64_t suppressed = 0;
  if (!Admit(now, suppressed)) return false;
  note = suppressed == 0 ? "" : note_.before + std::to_string(suppressed) + note_.after;
  return true;
}

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return line;
}

std::string FormatLogLine(Priority priority, const std::string& line, bool terminal) {
  // One event, one line: no control character of a message (an error text
  // from a library, say) may break it or reach the terminal.
  const std::string text = OneLine(line);
  if (terminal) return "lockserver: " + text + "\n";
  return "<" + std::to_string(static_cast<int>(priority)) + ">" + text + "\n";
}

void LogLine(Priority priority, const std::string& line) {
  std::lock_guard lock(LogMutex());
  WriteLocked(priority, line);
}

namespace {

// The limit of a kind of event. The kinds are few (fixed texts); should a
// text vary after all, the kinds beyond kMaxKinds share one limit.
RateLimit& LimitOf(std::string_view line) {
  constexpr std::size_t kMaxKinds = 256;
  static std::map<std::string, RateLimit, std::less<>> limits;
  static RateLimit others(kNotLoggedNote);
  const std::string_view kind = EventKind(line);
  if (const auto found = limits.find(kind); found != limits.end()) return found->second;
  if (limits.size() >= kMaxKinds) return others;
  return limits.try_emplace(std::string(kind), kNotLoggedNote).first->second;
}

}  // namespace

std::string_view EventKind(std::string_view line) {
  const auto colon = line.find(": ");
  return colon == std::string_view::npos ? line : line.substr(colon + 2);
}

void LogLine(PeerPriority priority, const std::string& line) {
  std::lock_guard lock(LogMutex());
  if (std::string note; LimitOf(line).Pass(RateLimit::Clock::now(), note))
    WriteLocked(static_cast<Priority>(priority), line + note);
}

}  // namespace lockserver
