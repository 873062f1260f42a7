// lockctl watch: one event per key plugged in, removed, moved to another path
// or read. The machine's device events only say "look again"; every look is
// a fresh search, compared with the last, so the events match what list
// would show. Searches and ID reads run on threads of their own, so that a
// key that doesn't answer (a HID key can take two minutes to fail) holds up
// no event: a key is reported plugged with its result pending and read later.
// The source of device events and the keys' I/O are injectable: libudev and
// the Linux backend on a real machine, scripts and simulations in tests.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/linux/posix_io.h"
#include "lockctl/reports.h"
#include "lockctl/watch_events.h"

namespace lockctl {

enum class Wake { Changed, TimedOut, Stop };

// A device event: its action ("add", "remove", "change", ...) and node.
struct DeviceChange {
  std::string action;
  std::string node;
};

class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // Waits at most timeoutMs for changes of the machine's devices (Changed,
  // with what is known of them in changes) or until wakeFd is readable.
  virtual Wake Wait(int timeoutMs, int wakeFd, std::vector<DeviceChange>& changes) = 0;
};

// The keys' I/O, called from several threads at once.
class KeyProbe {
 public:
  virtual ~KeyProbe() = default;
  virtual std::vector<WatchedKey> Search() = 0;
  // The key's entry with its ID read (entry.read set); entry.read stays false
  // when the path names another device by now.
  virtual KeyEntry Read(const WatchedKey& key) = 0;
};

// Runs fn on a key library; may be called from several threads at once (one
// library each, or one shared under a mutex).
using LibraryAccess = std::function<void(const std::function<void(keylib::KeyLibrary&)>&)>;

// The one place where watch enumerates keys: every key with the device behind it.
std::vector<WatchedKey> SearchKeys(keylib::KeyLibrary& keys);
// Reads the key's ID and version, unless its path names another device now.
KeyEntry ReadKey(keylib::KeyLibrary& keys, const WatchedKey& key);

class LibraryProbe : public KeyProbe {
 public:
  explicit LibraryProbe(LibraryAccess access) : access_(std::move(access)) {}
  std::vector<WatchedKey> Search() override;
  KeyEntry Read(const WatchedKey& key) override;

 private:
  LibraryAccess access_;
};

struct WatchTiming {
  // How long watch waits before it looks again without being told: devices
  // that announce nothing (a key file served from user space) are still seen.
  std::chrono::milliseconds rescan{1000};
  // How long a new key's first read may take before the key is reported
  // with its result pending.
  std::chrono::milliseconds grace{500};
  std::function<WatchClock::time_point()> clock = WatchClock::now;
  std::function<std::chrono::system_clock::time_point()> wallClock = std::chrono::system_clock::now;
};

class KeyWatcher {
 public:
  using Report = std::function<void(const WatchEvent&)>;
  KeyWatcher(KeyProbe& probe, ChangeSource& source, Report report, WatchTiming timing = {});
  ~KeyWatcher();  // waits for the searches and reads still running
  KeyWatcher(const KeyWatcher&) = delete;
  KeyWatcher& operator=(const KeyWatcher&) = delete;

  // Reports the keys present at the start, then the changes, until the
  // source says Stop.
  void Run();

  bool Busy() const;  // a search or a read still runs

 private:
  struct Finished {
    uint64_t job = 0;
    std::optional<std::vector<WatchedKey>> found;  // a search's
    WatchedKey key;                                // a read's key, entry read
  };
  void StartSearch(WatchClock::time_point now);
  void StartRead(WatchedKey& key, WatchClock::time_point now);
  bool Launch(std::function<Finished()> work);
  void TakeFinished(WatchClock::time_point now);
  void TakeSearch(std::vector<WatchedKey> found, WatchClock::time_point now);
  void TakeRead(const WatchedKey& read, WatchClock::time_point now);
  void TakeChanges(const std::vector<DeviceChange>& changes, WatchClock::time_point now);
  void StartDueReads(WatchClock::time_point now);
  void ReportNews(WatchClock::time_point now);
  int TimeoutMs(WatchClock::time_point now) const;

  KeyProbe& probe_;
  ChangeSource& source_;
  Report report_;
  WatchTiming timing_;
  keylib::FileDescriptor wake_;  // an eventfd the workers signal when done

  std::vector<WatchedKey> known_, reported_;
  bool searched_ = false, searching_ = false, searchAgain_ = false;
  WatchClock::time_point nextSearch_{};
  std::set<std::string> removedWhileSearching_;

  std::mutex finishedMutex_;
  std::vector<Finished> finished_;
  std::map<uint64_t, std::thread> workers_;  // owned here, joined when their result is taken
  uint64_t nextJob_ = 0;
};

}  // namespace lockctl
