// watch's picture of the attached keys and the events that lead from one
// picture to the next. Pure: no I/O, no clock (times come in as arguments).
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lockctl/reports.h"

namespace lockctl {

using WatchClock = std::chrono::steady_clock;

// One key as watch knows it. A key is known by its route and the device file
// behind its path, which stays while drive letters shift; by its path when
// the platform names no device.
struct WatchedKey {
  KeyEntry entry;      // number, route, path; entry.read once a read has ended
  std::string device;  // "/dev/sdb", "/dev/hidraw0"; empty when unknown
  bool atStart = false;  // found by the first search: "present", not "plugged"
  // Kept by the watcher, not compared: when the key may be shown before its
  // first read has ended, whether a read runs, when to read (again), and how
  // many reads in a row have failed.
  WatchClock::time_point shownFrom{};
  bool reading = false;
  std::optional<WatchClock::time_point> readAt;
  int failures = 0;
};

bool SameKey(const WatchedKey& a, const WatchedKey& b);
const WatchedKey* FindKey(const std::vector<WatchedKey>& keys, const WatchedKey& key);
WatchedKey* FindKey(std::vector<WatchedKey>& keys, const WatchedKey& key);

// The events that lead from the picture last reported to the current one:
// removed, then per current key moved (its path changed), read (the outcome
// of its read is new) and plugged (or present, for a key of the first search).
// A key whose first read has not ended is plugged with its result pending.
std::vector<WatchEvent> DiffKeys(const std::vector<WatchedKey>& before,
                                 const std::vector<WatchedKey>& after);

// The keys a search found, with what was known of them: a known key keeps its
// reads and read plans, a new one is to be read now and shown from now + grace.
std::vector<WatchedKey> MergeSearch(const std::vector<WatchedKey>& known,
                                    std::vector<WatchedKey> found, bool firstSearch,
                                    WatchClock::time_point now, WatchClock::duration grace);

// What may be reported at now: a key not reported yet is held back while its
// first read runs within its grace, so that a key that answers at once is
// reported once, with its ID; the keys after it in search order wait with it.
std::vector<WatchedKey> Visible(const std::vector<WatchedKey>& known,
                                const std::vector<WatchedKey>& reported, WatchClock::time_point now);

// When a failed read is tried again by itself, after the given number of
// failures in a row: a path that did not open (typically a node udev has not
// yet given to this user) after 1, 2, 4, ... 32 s, six times; any other
// failure only when the key's device changes.
std::optional<std::chrono::milliseconds> RetryDelay(int32_t result, int failures);

// Whether watch reads a key's ID under the cross-process key lock: not on a
// HID key, whose read of a key that doesn't answer takes two minutes (21
// requests of up to 5 s) and would hold every other key's reads and the
// searches of every program on the machine that long.
bool ReadsUnderKeyLock(keylib::TransportRoute route);

// "2026-12-17T01:35:28.123Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace lockctl
