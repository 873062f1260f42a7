// watch: the event model as a table (plug, unplug, letter shift, pending and
// failed reads), then the watcher over a simulated machine and over a probe
// whose reads and searches hang until the test lets them go, with a scripted
// source of device events and a clock the test moves.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "lockctl/commands.h"
#include "lockctl/reports.h"
#include "lockctl/watch.h"
#include "lockctl/watch_events.h"

namespace lockctl {
namespace {

using keylib::TransportRoute;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Tests the steps that turn two lists of keys into events as plain functions, then runs a whole
// KeyWatcher. In the watcher tests one vector of lines links both sides: the report callback
// appends to it, and ScriptedSource looks at its size to decide whether the next step may run. A
// step changes the machine or the probe, moves FakeTime if needed and returns the Wake the watcher
// sees, until Stop ends Run(). Steps share the machine or the probe with the watcher's workers, so
// they change it under the mutex that searches and reads take.
WatchedKey Key(const std::string& device, const std::string& path, int32_t result = 0,
               uint32_t id = 0xCAFE0001, TransportRoute route = TransportRoute::RouteDrive) {
  WatchedKey key;
  // The fixed values are number 0, version 17 and read true, so a key counts as answered unless
  // Pending() clears the flag.
  key.entry = {0, route, path, result, id, 17, true};
  key.device = device;
  return key;
}

// Clears the flag on a copy and leaves result and ID as they were, so the same key can stand on
// both sides of a DiffKeys() case.
WatchedKey Pending(WatchedKey key) {
  key.entry.read = false;
  return key;
}

WatchedKey Renumbered(WatchedKey key, int32_t number) {
  key.entry.number = number;
  return key;
}

// "plugged \\.\C: result 0" and the like; "was" for a move.
std::string Summary(const WatchEvent& e) {
  // Indexed by the numeric value of the kind, so the order here must be that of the WatchEventKind
  // enumerators. A new kind needs a name too, or the lookup runs past the array.
  static const char* const kNames[] = {"present", "plugged", "removed", "moved", "read"};
  std::string text = std::string(kNames[static_cast<int>(e.kind)]) + " " + e.key.path;
  if (!e.oldPath.empty()) text += " was " + e.oldPath;
  // A pending event shows no result, so the expectations on pending lines say nothing about the
  // result such an event carries.
  return text + (e.pending ? " pending" : " result " + std::to_string(e.key.result));
}

std::vector<std::string> Summaries(const std::vector<WatchEvent>& events) {
  std::vector<std::string> out;
  for (const WatchEvent& e : events) out.push_back(Summary(e));
  return out;
}

TEST(WatchEvents, DiffTable) {
  const WatchedKey a = Key("/dev/sda", "\\\\.\\C:"), b = Key("/dev/sdb", "\\\\.\\D:");
  // The device of b under the path of a. The letter shift case must follow the device: C: is
  // reported as removed for sda first, then sdb as moved from D: to C:. Matching by path would see
  // C: unchanged and D: gone.
  const WatchedKey bShifted = Key("/dev/sdb", "\\\\.\\C:");
  // These two share device, path and route and differ in result and ID, so a diff between them can
  // come from the new read alone.
  const WatchedKey failed = Key("/dev/hidraw0", "hid0", -51, 0, TransportRoute::RouteHid);
  const WatchedKey answered = Key("/dev/hidraw0", "hid0", 0, 0xCAFE0003, TransportRoute::RouteHid);
  WatchedKey atStart = a;
  // This flag alone turns "plugged" into "present"; the key is otherwise equal to a.
  atStart.atStart = true;
  const struct {
    const char* what;
    std::vector<WatchedKey> before, after;
    std::vector<std::string> events;
  } cases[] = {
      {"nothing changed", {a, b}, {a, b}, {}},
      {"plug", {a}, {a, b}, {"plugged \\\\.\\D: result 0"}},
      {"a key of the first search", {}, {atStart}, {"present \\\\.\\C: result 0"}},
      {"plug, read still running", {}, {Pending(b)}, {"plugged \\\\.\\D: pending"}},
      {"unplug", {a, b}, {b}, {"removed \\\\.\\C: result 0"}},
      {"letter shift", {a, b}, {bShifted}, {"removed \\\\.\\C: result 0", "moved \\\\.\\C: was \\\\.\\D: result 0"}},
      {"renumbered only", {a, b}, {Renumbered(b, 5), Renumbered(a, 6)}, {}},
      {"pending, then read", {Pending(b)}, {b}, {"read \\\\.\\D: result 0"}},
      {"failed", {Pending(failed)}, {failed}, {"read hid0 result -51"}},
      {"failed, read again alike", {failed}, {failed}, {}},
      {"failed, read again with its ID", {failed}, {answered}, {"read hid0 result 0"}},
      {"same path, other route", {a}, {Key("/dev/sda", "\\\\.\\C:", 0, 1, TransportRoute::RouteMassStorage)},
       {"removed \\\\.\\C: result 0", "plugged \\\\.\\C: result 0"}},
  };
  // Compares whole vectors, so the order of events counts as well as their content.
  for (const auto& c : cases) EXPECT_EQ(Summaries(DiffKeys(c.before, c.after)), c.events) << c.what;
}

TEST(WatchEvents, KeysWithoutDeviceAreKnownByPath) {
  // With no device to compare, the path decides: MyTokvar1 is in both lists and yields no event.
  // Taking the two keys for one because neither has a device would report a move instead of a
  // removal.
  const WatchedKey a = Key("", "\\\\.\\MyTokvar0"), b = Key("", "\\\\.\\MyTokvar1");
  EXPECT_EQ(Summaries(DiffKeys({a, b}, {Renumbered(b, 0)})),
            std::vector<std::string>{"removed \\\\.\\MyTokvar0 result 0"});
}

TEST(WatchEvents, MergeKeepsReadsAndPlansNewReads) {
  const WatchClock::time_point now{seconds(100)};
  WatchedKey known = Key("/dev/sdb", "\\\\.\\D:", -51);
  known.failures = 2;
  // The search finds sdb under C: and an unknown sdc under D:, the path sdb had before. Matching
  // by device gives sdb its new path but keeps its earlier result and failure count, while sdc
  // starts afresh although its path is familiar.
  const auto merged = MergeSearch({known}, {Pending(Key("/dev/sdb", "\\\\.\\C:")), Pending(Key("/dev/sdc", "\\\\.\\D:"))},
                                  false, now, milliseconds(500));
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].entry.path, "\\\\.\\C:");
  EXPECT_EQ(merged[0].entry.result, -51);
  EXPECT_EQ(merged[0].failures, 2);
  // The merge plans no read for a key it already knows; its failure count stays 2.
  EXPECT_FALSE(merged[0].readAt);
  // The new key is due for reading at once, but while unread it may be held back until 500 ms
  // after now.
  EXPECT_EQ(merged[1].readAt, now);
  EXPECT_EQ(merged[1].shownFrom, now + milliseconds(500));
  EXPECT_FALSE(merged[1].atStart);
}

TEST(WatchEvents, NewKeyIsHeldBackWhileItsFirstReadMayStillEndInTime) {
  WatchedKey key = Pending(Key("/dev/sda", "\\\\.\\C:"));
  key.shownFrom = WatchClock::time_point{seconds(10)};
  // The second argument lists the keys already reported. One second before shownFrom the unread
  // key is hidden; at exactly shownFrom it is shown, so the bound is inclusive.
  EXPECT_TRUE(Visible({key}, {}, WatchClock::time_point{seconds(9)}).empty());
  EXPECT_EQ(Visible({key}, {}, WatchClock::time_point{seconds(10)}).size(), 1u);
  // A reported key has to stay in the list even while unread, because DiffKeys() turns a key that
  // drops out into "removed".
  EXPECT_EQ(Visible({key}, {key}, WatchClock::time_point{seconds(9)}).size(), 1u);  // already reported
  key.entry.read = true;
  // A finished read shows the key at once, still a second before shownFrom.
  EXPECT_EQ(Visible({key}, {}, WatchClock::time_point{seconds(9)}).size(), 1u);
  // Read before an earlier key that is still held back: it waits, in search order.
  WatchedKey earlier = Pending(Key("/dev/sdb", "\\\\.\\D:"));
  earlier.shownFrom = key.shownFrom;
  // Without this wait the later key would be reported ahead of one the search listed before it.
  // Both become visible together at 10 s.
  EXPECT_TRUE(Visible({earlier, key}, {}, WatchClock::time_point{seconds(9)}).empty());
  EXPECT_EQ(Visible({earlier, key}, {}, WatchClock::time_point{seconds(10)}).size(), 2u);
}

TEST(WatchEvents, RetryDelays) {
  // For -51 the delay starts at 1 s and doubles with each failure: 1000 ms after the first, 2000
  // after the second, 1000 * 2^5 = 32000 after the sixth. The seventh failure gets no delay,
  // meaning no further read is planned, and neither does -50 or a success.
  const struct {
    int32_t result;
    int failures;
    std::optional<milliseconds> delay;
  } cases[] = {
      {-51, 1, milliseconds(1000)}, {-51, 2, milliseconds(2000)}, {-51, 6, milliseconds(32000)},
      {-51, 7, std::nullopt},       {-50, 1, std::nullopt},       {0, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RetryDelay(c.result, c.failures), c.delay) << c.result << " " << c.failures;
}

TEST(WatchEvents, Timestamp) {
  // The last three digits are the milliseconds, .123. The 1797471328 whole seconds leave 5728
  // after full days of 86400, which is 1 h 35 min 28 s.
  const std::chrono::system_clock::time_point t{milliseconds(1797471328123)};
  EXPECT_EQ(UtcTimestamp(t), "2026-12-17T01:35:28.123Z");
}

// Runs each step once the watcher has reported at least afterLines lines;
// until then it waits for the watcher's workers and lets the watcher run.
struct Step {
  // Counts all lines since the start, not those since the previous step.
  std::size_t afterLines;
  std::function<Wake(std::vector<DeviceChange>&)> action;
};

class ScriptedSource : public ChangeSource {
 public:
  // Keeps a reference to lines, so the vector must outlive the source. It is read without a lock,
  // which requires the report callback to run on the thread that calls Wait().
  ScriptedSource(const std::vector<std::string>& lines, std::vector<Step> steps)
      : lines_(lines), steps_(std::move(steps)) {}
  Wake Wait(int timeoutMs, int wakeFd, std::vector<DeviceChange>& changes) override {
    // poll() takes a negative timeout as "no limit", so the watcher must pass zero or more.
    EXPECT_GE(timeoutMs, 0);
    timeouts.push_back(timeoutMs);
    // A script that runs out of steps also stops the watcher, so Run() cannot go on without end.
    if (next_ == steps_.size()) return Wake::Stop;
    if (lines_.size() < steps_[next_].afterLines) {
      if (++idleWaits_ > 600) {  // 30 s: the line never came
        ADD_FAILURE() << "waited in vain for line " << steps_[next_].afterLines;
        return Wake::Stop;
      }
      // Waits in real time, at most 50 ms, while the test's clock stands still. A signal on wakeFd
      // ends the wait early but is still returned as TimedOut, so the watcher has to collect
      // finished work after any kind of wake.
      pollfd wake{wakeFd, POLLIN, 0};
      ::poll(&wake, 1, 50);
      return Wake::TimedOut;
    }
    // Each step gets the full number of waits for its line.
    idleWaits_ = 0;
    return steps_[next_++].action(changes);
  }
  std::vector<int> timeouts;

 private:
  const std::vector<std::string>& lines_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  int idleWaits_ = 0;
};

Wake Stop(std::vector<DeviceChange>&) { return Wake::Stop; }

struct FakeTime {
  // Moves when a step adds to it, so graces and retry delays pass without sleeping. The clock
  // built below captures this object, which must therefore outlive the watcher.
  WatchClock::time_point now{seconds(1000)};
  WatchTiming Timing(milliseconds grace) {
    WatchTiming timing;
    timing.grace = grace;
    timing.clock = [this] { return now; };
    // The wall clock stays fixed even when now moves. 1797470000 s leaves 4400 s after full days,
    // hence 01:13:20 in each expected JSON line.
    timing.wallClock = [] { return std::chrono::system_clock::time_point{seconds(1797470000)}; };
    return timing;
  }
};

TEST(LockctlWatch, ReportsKeysPresentPluggedAndRemoved) {
  keysim::KeyValues second;
  second.id = 0xCAFE0002;
  second.version = 19;
  keysim::EmulatedKey first, other(second);
  keysim::SimulatedMachine machine;
  machine.AddDriverKey(0, first);
  machine.AddDriverKey(5, other);
  machine.Unplug(other);
  keylib::KeyLibrary keys(machine, keylib::presets::Lockctl());
  std::mutex oneAtATime;
  LibraryProbe probe([&](const std::function<void(keylib::KeyLibrary&)>& use) {
    std::lock_guard<std::mutex> hold(oneAtATime);
    use(keys);
  });

  FakeTime time;
  std::vector<std::string> lines;
  ScriptedSource source(lines, {
      {1, [&](auto&) { std::lock_guard<std::mutex> hold(oneAtATime); machine.Replug(other); return Wake::Changed; }},
      {2, [&](auto&) {  // seen without an event too, when it is time to look again
         std::lock_guard<std::mutex> hold(oneAtATime);
         machine.Unplug(first);
         time.now += seconds(1);
         return Wake::TimedOut;
       }},
      {3, Stop},
  });
  // A grace no read outlasts: each key is reported once, read.
  KeyWatcher watcher(probe, source, [&](const WatchEvent& e) { lines.push_back(WatchEventJson(e)); },
                     time.Timing(std::chrono::hours(1)));
  watcher.Run();

  const std::vector<std::string> expected = {
      "{\"event\":\"present\",\"time\":\"2026-12-17T01:13:20.000Z\",\"number\":0,\"route\":\"driver\","
      "\"path\":\"\\\\\\\\.\\\\MyTokvar0\",\"id\":\"12345678\",\"version\":17,\"result\":0,\"device\":null}",
      "{\"event\":\"plugged\",\"time\":\"2026-12-17T01:13:20.000Z\",\"number\":1,\"route\":\"driver\","
      "\"path\":\"\\\\\\\\.\\\\MyTokvar5\",\"id\":\"CAFE0002\",\"version\":19,\"result\":0,\"device\":null}",
      "{\"event\":\"removed\",\"time\":\"2026-12-17T01:13:20.000Z\",\"number\":0,\"route\":\"driver\","
      "\"path\":\"\\\\\\\\.\\\\MyTokvar0\",\"id\":\"12345678\",\"version\":17,\"result\":0,\"device\":null}",
  };
  EXPECT_EQ(lines, expected);
}

// Search and reads as the test says; a read of a held path hangs until let go.
class FakeProbe : public KeyProbe {
 public:
  std::vector<WatchedKey> Search() override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting releases the mutex, so Change() can get in and end the hang.
    changed_.wait(lock, [&] { return !searchHeld_; });
    return keys_;
  }
  KeyEntry Read(const WatchedKey& key) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Holds back one path at a time, so other keys can still answer.
    changed_.wait(lock, [&] { return held_.count(key.entry.path) == 0; });
    // A path without an answer would get a default entry inserted here, so a test must fill
    // answers_ for each key it lists.
    KeyEntry entry = answers_[key.entry.path];
    // The answers are often built from Pending() keys, so the flag has to be set here.
    entry.read = true;
    return entry;
  }
  // Changes under the lock, then wakes whoever waits.
  void Change(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      change();
    }
    // Wakes all waiters, because searches and reads wait on the same variable for different
    // conditions; waking one might pick a thread that has to go on waiting.
    changed_.notify_all();
  }
  // A test may fill these members directly before the watcher starts; after that they must be
  // changed through Change().
  std::vector<WatchedKey> keys_;
  std::map<std::string, KeyEntry> answers_;
  std::set<std::string> held_;
  bool searchHeld_ = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

std::vector<std::string> RunWatcher(KeyProbe& probe, std::vector<Step> steps, FakeTime& time,
                                    std::vector<int>* timeouts = nullptr) {
  std::vector<std::string> lines;
  ScriptedSource source(lines, std::move(steps));
  {
    // The inner block destroys the watcher before the lines and timeouts are handed back.
    KeyWatcher watcher(probe, source, [&](const WatchEvent& e) { lines.push_back(Summary(e)); },
                       time.Timing(milliseconds(500)));
    watcher.Run();
  }
  if (timeouts) *timeouts = source.timeouts;
  return lines;
}

TEST(LockctlWatch, KeyThatDoesNotAnswerHoldsUpNoEvent) {
  FakeProbe probe;
  const WatchedKey good = Pending(Key("/dev/sda", "\\\\.\\C:"));
  const WatchedKey silent = Pending(Key("/dev/hidraw0", "hid0", 0, 0, TransportRoute::RouteHid));
  // The order matters: a held-back key delays those after it, so the silent key comes second and
  // C: can be reported at once.
  probe.keys_ = {good, silent};
  // The answer for hid0 has an empty path, yet the expected line names hid0: the path comes from
  // the search, not from the read.
  probe.answers_ = {{"\\\\.\\C:", good.entry}, {"hid0", Key("", "", -50).entry}};
  probe.held_ = {"hid0"};
  FakeTime time;
  std::vector<int> timeouts;
  const auto lines = RunWatcher(probe, {
      {1, [&](auto&) { time.now += seconds(1); return Wake::TimedOut; }},  // past the grace
      {2, [&](std::vector<DeviceChange>& changes) {  // unplugged while every search hangs
         // With searches hanging, the "removed" line can come only from the event that names
         // /dev/sda.
         probe.Change([&] { probe.searchHeld_ = true; probe.keys_ = {silent}; });
         time.now += seconds(2);  // long past the time to look again
         changes = {{"remove", "/dev/sda"}};
         return Wake::Changed;
       }},
      {3, [&](auto&) { probe.Change([&] { probe.held_.clear(); probe.searchHeld_ = false; }); return Wake::TimedOut; }},
      {4, Stop},
  }, time, &timeouts);
  // No spinning while a search hangs: the watcher waits for it to end.
  EXPECT_GT(*std::min_element(timeouts.begin(), timeouts.end()), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"present \\\\.\\C: result 0", "present hid0 pending",
                                             "removed \\\\.\\C: result 0", "read hid0 result -50"}));
}

TEST(LockctlWatch, FailedReadIsReadAgainOnItsNodeChangeOrAfterAWhile) {
  // With the event the clock stands still, so the node change alone must cause the second read.
  // Without it the clock moves 1 s, just the delay RetryDelay() gives after a first -51.
  for (const bool byEvent : {true, false}) {
    FakeProbe probe;
    const WatchedKey key = Pending(Key("/dev/hidraw1", "hid1", 0, 0xCAFE0003, TransportRoute::RouteHid));
    probe.keys_ = {key};
    probe.answers_ = {{"hid1", Key("", "", -51).entry}};
    FakeTime time;
    const auto lines = RunWatcher(probe, {
        {1, [&](std::vector<DeviceChange>& changes) {
           // The new answer must be in place before the step returns, or the second read could
           // fail like the first and print no line.
           probe.Change([&] { probe.answers_["hid1"] = key.entry; });
           if (!byEvent) {
             time.now += seconds(1);
             return Wake::TimedOut;
           }
           changes = {{"change", "/dev/hidraw1"}};
           return Wake::Changed;
         }},
        {2, Stop},
    }, time);
    EXPECT_EQ(lines, (std::vector<std::string>{"present hid1 result -51", "read hid1 result 0"})) << byEvent;
  }
}

TEST(LockctlWatch, TextLines) {
  WatchEvent event;
  event.kind = WatchEventKind::Plugged;
  event.key = Key("/dev/sdb", "\\\\.\\D:").entry;
  event.time = "2026-12-17T01:35:28.123Z";
  event.key.number = 1;
  EXPECT_EQ(WatchEventText(event), "2026-12-17T01:35:28.123Z  plugged  1  drive  \\\\.\\D:  ID CAFE0001  version 17");
  // The ID and version are still in the event; the pending flag alone replaces them in the text.
  event.pending = true;
  EXPECT_EQ(WatchEventText(event), "2026-12-17T01:35:28.123Z  plugged  1  drive  \\\\.\\D:  ID and version not read yet");
  event.pending = false;
  event.kind = WatchEventKind::Moved;
  event.oldPath = "\\\\.\\E:";
  EXPECT_EQ(WatchEventText(event),
            "2026-12-17T01:35:28.123Z  moved  1  drive  \\\\.\\D:  ID CAFE0001  version 17  (was \\\\.\\E:)");
}

}  // namespace
}  // namespace lockctl
