#include "watch.h"

#include <algorithm>

#include "commands.h"

namespace lockctl {
namespace {

bool SameKey(const KeyEntry& a, const KeyEntry& b) { return a.route == b.route && a.path == b.path; }

bool Contains(const std::vector<KeyEntry>& keys, const KeyEntry& key) {
  return std::any_of(keys.begin(), keys.end(), [&](const KeyEntry& k) { return SameKey(k, key); });
}

// Carries the ID and version read earlier over to the keys still present.
void KeepIdentities(const std::vector<KeyEntry>& before, std::vector<KeyEntry>& after) {
  for (KeyEntry& key : after) {
    for (const KeyEntry& old : before) {
      if (!SameKey(old, key)) continue;
      key.read = old.read;
      key.result = old.result;
      key.id = old.id;
      key.version = old.version;
    }
  }
}

}  // namespace

std::vector<WatchEvent> CompareKeys(const std::vector<KeyEntry>& before,
                                    const std::vector<KeyEntry>& after) {
  std::vector<WatchEvent> events;
  for (const KeyEntry& key : before)
    if (!Contains(after, key)) events.push_back({WatchEventKind::Removed, key});
  for (const KeyEntry& key : after)
    if (!Contains(before, key)) events.push_back({WatchEventKind::Plugged, key});
  return events;
}

void WatchKeys(keylib::KeyLibrary& keys, ChangeSource& source,
               const std::function<void(const WatchEvent&)>& report) {
  std::vector<keylib::SearchDiagnostic> passedOver;
  int32_t endResult = 0;
  std::vector<KeyEntry> present = LocateAllKeys(keys, passedOver, endResult);
  for (KeyEntry& key : present) {
    ReadIdentity(keys, key);
    report({WatchEventKind::Present, key});
  }
  while (source.Wait(kRescanMs) != Wake::Stop) {
    std::vector<KeyEntry> now = LocateAllKeys(keys, passedOver, endResult);
    KeepIdentities(present, now);
    for (WatchEvent& event : CompareKeys(present, now)) {
      if (event.kind == WatchEventKind::Plugged) {
        ReadIdentity(keys, event.key);
        for (KeyEntry& key : now)
          if (SameKey(key, event.key)) key = event.key;
      }
      report(event);
    }
    present = std::move(now);
  }
}

}  // namespace lockctl
