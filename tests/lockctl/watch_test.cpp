// watch on a simulated machine, with a scripted source of device events: a
// key present at the start, one plugged in, one removed, and the lines a
// script reads for them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "keysim/sim_machine.h"
#include "reports.h"
#include "watch.h"

namespace lockctl {
namespace {

// Runs one step of the script per wait, then says Stop.
class ScriptedSource : public ChangeSource {
 public:
  explicit ScriptedSource(std::vector<std::function<Wake()>> steps) : steps_(std::move(steps)) {}
  Wake Wait(int timeoutMs) override {
    timeouts.push_back(timeoutMs);
    if (next_ == steps_.size()) return Wake::Stop;
    return steps_[next_++]();
  }
  std::vector<int> timeouts;

 private:
  std::vector<std::function<Wake()>> steps_;
  std::size_t next_ = 0;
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
  keylib::KeyLibrary keys(machine, LockctlSettings());

  ScriptedSource source({
      [&] { machine.Replug(other); return Wake::Changed; },
      [&] { return Wake::TimedOut; },  // nothing changed: no line
      [&] { machine.Unplug(first); return Wake::TimedOut; },  // seen without an event too
  });
  std::vector<std::string> lines;
  WatchKeys(keys, source, [&](const WatchEvent& e) { lines.push_back(WatchEventJson(e)); });

  const std::vector<std::string> expected = {
      "{\"event\":\"present\",\"number\":0,\"route\":\"driver\",\"path\":\"\\\\\\\\.\\\\MyTokvar0\","
      "\"id\":\"12345678\",\"version\":17,\"result\":0}",
      "{\"event\":\"plugged\",\"number\":1,\"route\":\"driver\",\"path\":\"\\\\\\\\.\\\\MyTokvar5\","
      "\"id\":\"CAFE0002\",\"version\":19,\"result\":0}",
      "{\"event\":\"removed\",\"number\":0,\"route\":\"driver\",\"path\":\"\\\\\\\\.\\\\MyTokvar0\","
      "\"id\":\"12345678\",\"version\":17,\"result\":0}",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(source.timeouts, std::vector<int>(4, kRescanMs));
}

TEST(LockctlWatch, ComparesByRouteAndPath) {
  const KeyEntry a{0, keylib::TransportRoute::RouteDriver, "\\\\.\\MyTokvar0"};
  const KeyEntry b{1, keylib::TransportRoute::RouteDriver, "\\\\.\\MyTokvar1"};
  KeyEntry bRenumbered = b;
  bRenumbered.number = 0;
  const auto events = CompareKeys({a, b}, {bRenumbered});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WatchEventKind::Removed);
  EXPECT_EQ(events[0].key.path, a.path);
  EXPECT_TRUE(CompareKeys({a}, {a}).empty());
  EXPECT_EQ(WatchEventText({WatchEventKind::Plugged, b}),
            "plugged  1  driver  \\\\.\\MyTokvar1  ID and version not read");
}

}  // namespace
}  // namespace lockctl
