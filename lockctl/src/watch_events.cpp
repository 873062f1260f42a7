#include "lockctl/watch_events.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "keylib/result_codes.h"

namespace lockctl {
namespace {

constexpr int kOpenRetries = 6;

// Lets a retry that ends in the same failure pass without a second event; read is compared too, so
// a first outcome counts as new.
bool SameOutcome(const KeyEntry& a, const KeyEntry& b) {
  return a.read == b.read && a.result == b.result && a.id == b.id && a.version == b.version;
}

WatchEvent EventFor(WatchEventKind kind, const WatchedKey& key) {
  WatchEvent event;
  event.kind = kind;
  event.key = key.entry;
  event.device = key.device;
  event.pending = !key.entry.read;
  return event;
}

}  // namespace

bool SameKey(const WatchedKey& a, const WatchedKey& b) {
  if (a.entry.route != b.entry.route) return false;
  if (a.device.empty() || b.device.empty()) return a.entry.path == b.entry.path;
  return a.device == b.device;
}

// The pointer goes into keys and holds until that vector changes.
const WatchedKey* FindKey(const std::vector<WatchedKey>& keys, const WatchedKey& key) {
  auto it = std::find_if(keys.begin(), keys.end(), [&](const WatchedKey& k) { return SameKey(k, key); });
  return it == keys.end() ? nullptr : &*it;
}

WatchedKey* FindKey(std::vector<WatchedKey>& keys, const WatchedKey& key) {
  return const_cast<WatchedKey*>(FindKey(std::as_const(keys), key));
}

std::vector<WatchEvent> DiffKeys(const std::vector<WatchedKey>& before,
                                 const std::vector<WatchedKey>& after) {
  std::vector<WatchEvent> events;
  for (const WatchedKey& key : before)
    if (!FindKey(after, key)) events.push_back(EventFor(WatchEventKind::Removed, key));
  for (const WatchedKey& key : after) {
    const WatchedKey* old = FindKey(before, key);
    if (!old) {
      // One event tells all of a new key, its ID included if already read, so no Read event
      // follows it.
      events.push_back(EventFor(key.atStart ? WatchEventKind::Present : WatchEventKind::Plugged, key));
      continue;
    }
    if (old->entry.path != key.entry.path) {
      events.push_back(EventFor(WatchEventKind::Moved, key));
      events.back().oldPath = old->entry.path;
    }
    if (key.entry.read && !SameOutcome(old->entry, key.entry))
      events.push_back(EventFor(WatchEventKind::Read, key));
  }
  return events;
}

std::vector<WatchedKey> MergeSearch(const std::vector<WatchedKey>& known,
                                    std::vector<WatchedKey> found, bool firstSearch,
                                    WatchClock::time_point now, WatchClock::duration grace) {
  for (WatchedKey& key : found) {
    const WatchedKey* old = FindKey(known, key);
    if (!old) {
      key.atStart = firstSearch;
      key.shownFrom = now + grace;
      key.readAt = now;
      continue;
    }
    KeyEntry place = key.entry;
    // Takes over the old state whole, with reading and readAt, so that a running read isn't
    // started twice; just number and path come from the new search.
    key = *old;
    key.entry.number = place.number;
    key.entry.path = place.path;
  }
  return found;
}

std::vector<WatchedKey> Visible(const std::vector<WatchedKey>& known,
                                const std::vector<WatchedKey>& reported, WatchClock::time_point now) {
  std::vector<WatchedKey> visible;
  bool holding = false;  // keys come out in search order: none before one held back
  for (const WatchedKey& key : known) {
    const bool ready = key.entry.read || now >= key.shownFrom;
    // A reported key passes even behind a held one; left out, it would look removed to DiffKeys.
    if (FindKey(reported, key) || (ready && !holding)) visible.push_back(key);
    else holding = true;
  }
  return visible;
}

std::optional<std::chrono::milliseconds> RetryDelay(int32_t result, int failures) {
  // The lower bound also keeps the shift below from going negative. Failures one to six wait 1 + 2
  // + 4 + 8 + 16 + 32 = 63 s in all; the seventh ends the retries.
  if (result != keylib::kResultPathNotOpened || failures < 1 || failures > kOpenRetries) return std::nullopt;
  return std::chrono::milliseconds(1000) * (1 << (failures - 1));
}

bool ReadsUnderKeyLock(keylib::TransportRoute route) { return route != keylib::TransportRoute::RouteHid; }

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = time.time_since_epoch();
  // Floor keeps the milliseconds within 0 to 999 before 1970 too: -0.25 s becomes second -1 and
  // 750 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis.count()));
  return text;
}

}  // namespace lockctl
