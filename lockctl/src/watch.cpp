#include "lockctl/watch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "lockctl/commands.h"

namespace lockctl {

std::vector<WatchedKey> SearchKeys(keylib::KeyLibrary& keys) {
  std::vector<keylib::SearchDiagnostic> passedOver;
  int32_t endResult = 0;
  std::vector<WatchedKey> found;
  for (KeyEntry& entry : LocateAllKeys(keys, passedOver, endResult)) {
    WatchedKey key;
    key.device = keys.os().Files().DeviceFileName(entry.path.c_str());
    key.entry = std::move(entry);
    found.push_back(std::move(key));
  }
  return found;
}

KeyEntry ReadKey(keylib::KeyLibrary& keys, const WatchedKey& key) {
  KeyEntry entry = key.entry;
  // The copy may carry an earlier read's outcome; cleared so that the early return below counts as
  // not read.
  entry.read = false;
  // A drive letter names the volume this library's own listing gives it: a
  // letter that moved on to another device since the search is not read.
  if (!key.device.empty() && keys.os().Files().DeviceFileName(entry.path.c_str()) != key.device) return entry;
  entry.read = true;
  entry.result = keys.ReadIdVersion(entry.id, entry.version, entry.path.c_str(), ReadsUnderKeyLock(entry.route));
  return entry;
}

std::vector<WatchedKey> LibraryProbe::Search() {
  std::vector<WatchedKey> found;
  access_([&](keylib::KeyLibrary& keys) { found = SearchKeys(keys); });
  return found;
}

KeyEntry LibraryProbe::Read(const WatchedKey& key) {
  KeyEntry entry = key.entry;
  access_([&](keylib::KeyLibrary& keys) { entry = ReadKey(keys, key); });
  return entry;
}

KeyWatcher::KeyWatcher(KeyProbe& probe, ChangeSource& source, Report report, WatchTiming timing)
    : probe_(probe),
      source_(source),
      report_(std::move(report)),
      timing_(std::move(timing)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Workers use this object and the probe, so each is joined before the members go; a slow read
// delays the end by as long as it takes.
KeyWatcher::~KeyWatcher() {
  for (auto& [job, worker] : workers_) worker.join();
}

bool KeyWatcher::Busy() const { return !workers_.empty(); }

bool KeyWatcher::Launch(std::function<Finished()> work) {
  const uint64_t job = nextJob_++;
  try {
    // A worker may finish before emplace returns. Its map entry is still there in time, since
    // TakeFinished runs later on this same thread.
    workers_.emplace(job, std::thread([this, job, work = std::move(work)] {
      Finished done = work();
      done.job = job;
      {
        std::lock_guard<std::mutex> hold(finishedMutex_);
        finished_.push_back(std::move(done));
      }
      const uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
    }));
  } catch (const std::system_error&) {  // no thread to be had now: tried again later
    return false;
  }
  return true;
}

void KeyWatcher::StartSearch(WatchClock::time_point now) {
  // Cleared at the start, not the end: a change that arrives during the search sets it again and
  // leads to one more search.
  searchAgain_ = false;
  removedWhileSearching_.clear();
  nextSearch_ = now + timing_.rescan;
  searching_ = Launch([this] { return Finished{0, probe_.Search(), {}}; });
}

void KeyWatcher::StartRead(WatchedKey& key, WatchClock::time_point now) {
  key.readAt.reset();
  // The worker gets its own copy of the key, since known_ may be replaced or lose the key while
  // the read runs.
  key.reading = Launch([this, key] {
    Finished done{0, std::nullopt, key};
    const KeyEntry read = probe_.Read(key);
    done.key.entry.read = read.read;
    done.key.entry.result = read.result;
    done.key.entry.id = read.id;
    done.key.entry.version = read.version;
    return done;
  });
  if (!key.reading) key.readAt = now + timing_.rescan;
}

void KeyWatcher::TakeFinished(WatchClock::time_point now) {
  // The counter is reset before the queue is taken: a worker that finishes in between costs at
  // worst one empty pass. In the other order its signal could be wiped and its result left lying
  // until the next wake.
  uint64_t count = 0;
  (void)!::read(wake_.get(), &count, sizeof count);
  std::vector<Finished> finished;
  {
    std::lock_guard<std::mutex> hold(finishedMutex_);
    finished.swap(finished_);
  }
  for (Finished& done : finished) {
    auto worker = workers_.find(done.job);
    worker->second.join();
    workers_.erase(worker);
    if (done.found) {
      TakeSearch(std::move(*done.found), now);
    } else {
      TakeRead(done.key, now);
    }
  }
}

void KeyWatcher::TakeSearch(std::vector<WatchedKey> found, WatchClock::time_point now) {
  searching_ = false;
  // A key whose node went away during the search is not brought back by it.
  std::erase_if(found, [&](const WatchedKey& key) { return removedWhileSearching_.count(key.device) != 0; });
  // Known keys missing from found drop out here. searched_ is set afterwards, since its old value
  // tells MergeSearch whether this is the first search.
  known_ = MergeSearch(known_, std::move(found), !searched_, now, timing_.grace);
  searched_ = true;
  for (WatchedKey& key : known_)  // a read given up on a moved path is taken up again
    if (!key.entry.read && !key.reading && !key.readAt) key.readAt = now;
}

void KeyWatcher::TakeRead(const WatchedKey& read, WatchClock::time_point now) {
  WatchedKey* key = FindKey(known_, read);
  if (!key) return;  // removed meanwhile
  key->reading = false;
  if (!read.entry.read) {  // its path names another device now: look again first
    searchAgain_ = true;
    return;
  }
  key->entry.read = true;
  key->entry.result = read.entry.result;
  key->entry.id = read.entry.id;
  key->entry.version = read.entry.version;
  key->failures = read.entry.result == keylib::kResultSuccess ? 0 : key->failures + 1;
  if (auto delay = RetryDelay(read.entry.result, key->failures)) key->readAt = now + *delay;
}

void KeyWatcher::TakeChanges(const std::vector<DeviceChange>& changes, WatchClock::time_point now) {
  searchAgain_ = true;
  for (const DeviceChange& change : changes) {
    // An empty node would match every key whose device is unknown.
    if (change.node.empty()) continue;
    if (change.action == "remove") {
      // Reported at once, even while a search waits for the key lock.
      std::erase_if(known_, [&](const WatchedKey& key) { return key.device == change.node; });
      // The running search may have listed the node before it went. A key plugged back in
      // meanwhile is left out too, but searchAgain_ has a fresh search find it.
      if (searching_) removedWhileSearching_.insert(change.node);
      continue;
    }
    for (WatchedKey& key : known_) {
      const bool failed = key.entry.read && key.entry.result != keylib::kResultSuccess;
      // A changed node may open now, so a failed read is repeated at once, ahead of its RetryDelay
      // and even after the retries have run out.
      if (key.device == change.node && failed && !key.reading) key.readAt = now;
    }
  }
}

void KeyWatcher::StartDueReads(WatchClock::time_point now) {
  for (WatchedKey& key : known_)
    if (!key.reading && key.readAt && now >= *key.readAt) StartRead(key, now);
}

void KeyWatcher::ReportNews(WatchClock::time_point now) {
  if (!searched_) return;
  // Keys held back stay out of reported_ as well, so a later pass still sees them as new.
  std::vector<WatchedKey> visible = Visible(known_, reported_, now);
  const std::string time = UtcTimestamp(timing_.wallClock());
  for (WatchEvent& event : DiffKeys(reported_, visible)) {
    event.time = time;
    report_(event);
  }
  reported_ = std::move(visible);
}

int KeyWatcher::TimeoutMs(WatchClock::time_point now) const {
  // A search that runs late ends with a wake of its own.
  WatchClock::time_point next = searching_ ? now + timing_.rescan : nextSearch_;
  for (const WatchedKey& key : known_) {
    if (!key.reading && key.readAt) next = std::min(next, *key.readAt);
    // A key whose grace is over and still held waits for an earlier key's.
    if (!key.entry.read && key.shownFrom > now && !FindKey(reported_, key)) next = std::min(next, key.shownFrom);
  }
  // Rounded up: with 0.4 ms left, rounding down would give 0 and spin until the time is reached;
  // this waits 1 ms.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return static_cast<int>(std::clamp<int64_t>(wait.count(), 0, timing_.rescan.count()));
}

void KeyWatcher::Run() {
  StartSearch(timing_.clock());
  std::vector<DeviceChange> changes;
  for (;;) {
    changes.clear();
    const Wake wake = source_.Wait(TimeoutMs(timing_.clock()), wake_.get(), changes);
    if (wake == Wake::Stop) return;
    const WatchClock::time_point now = timing_.clock();
    // Done on each pass, whatever the wake, as a worker's signal has no Wake value of its own. It
    // comes before TakeChanges so that a removal seen in the same pass also strikes a key the
    // search just brought.
    TakeFinished(now);
    if (wake == Wake::Changed) TakeChanges(changes, now);
    if (!searching_ && (searchAgain_ || now >= nextSearch_)) StartSearch(now);
    StartDueReads(now);
    ReportNews(now);
  }
}

}  // namespace lockctl
