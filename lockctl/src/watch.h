// lockctl watch: one event per key plugged in or removed. The machine's
// device events only say "look again"; every look is a fresh search, compared
// with the one before, so the events match what list would show. The source
// of "look again" is injectable: libudev on a real machine, a script in tests.
#pragma once
#include <functional>
#include <vector>

#include "keylib/keylib.h"
#include "reports.h"

namespace lockctl {

enum class Wake { Changed, TimedOut, Stop };

class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // Waits at most timeoutMs for a change of the machine's devices.
  virtual Wake Wait(int timeoutMs) = 0;
};

// How long watch waits before it looks again without being told: devices
// that announce nothing (a key file served from user space) are still seen.
inline constexpr int kRescanMs = 1000;

// The events that turn before into after; a key is the same key while its
// route and key path are. Removed keys first, then plugged ones.
std::vector<WatchEvent> CompareKeys(const std::vector<KeyEntry>& before,
                                    const std::vector<KeyEntry>& after);

// Reports the keys present at the start, then the changes, until the source
// says Stop. A key's ID and version are read once, when it first appears.
void WatchKeys(keylib::KeyLibrary& keys, ChangeSource& source,
               const std::function<void(const WatchEvent&)>& report);

}  // namespace lockctl
