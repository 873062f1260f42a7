// lockserver's pure rules under load: who a connection counts against, whom
// to close when full, the order of the key's worker, the open-files
// check, and searches that don't queue behind each other.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "lockserver/client_accounting.h"
#include "lockserver/descriptor_budget.h"
#include "lockserver/freed_memory.h"
#include "lockserver/key_search.h"
#include "lockserver/key_service.h"
#include "lockserver/key_worker.h"
#include "lockserver/log.h"
#include "lockserver/metrics.h"
#include "testsupport/awaited_answers.h"

using namespace lockserver;
using namespace lockserver_test;

namespace {

// ReadIdVersion of path through the service: the reply's result.
int32_t ServeReadId(KeyService& service, const std::string& path) {
  const keylib::remote::RequestHeader header{keylib::remote::Request::ReadIdVersion,
                                             static_cast<uint16_t>(path.size())};
  const auto reply =
      ReplyTo(service, header, std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size()));
  keylib::remote::ReplyHeader parsed;
  EXPECT_TRUE(keylib::remote::ParseReplyHeader(reply, header.code, parsed));
  return parsed.result;
}

// A simulated machine with one driver key, \\.\MyTokvar3, and a key
// service over it on the given clock.
struct ServiceOnOneKey {
  explicit ServiceOnOneKey(KeyService::Clock clock = std::chrono::steady_clock::now)
      : service(commands, discovery, std::move(clock)) {
    machine.AddDriverKey(3, key);
  }
  keysim::EmulatedKey key;
  keysim::SimulatedMachine machine;
  keylib::KeyLibrary commands{machine, keylib::presets::Lockinfo()};
  keylib::KeyLibrary discovery{machine, keylib::presets::Lockinfo()};
  KeyService service;
};

void Bytes(const std::string& text, uint8_t (&out)[16]) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::memcpy(out, mapped, 12);
    std::memcpy(out + 12, &v4, 4);
    return;
  }
  ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), out), 1) << text;
}

TEST(ClientAccounting, PeersAreGroupedByWhatOneUserOrHostCantMultiply) {
  const LoopbackOwner unknown = std::nullopt, nobody = LoopbackOwner::Nobody();
  struct Case {
    const char* peer;
    LoopbackOwner owner;
    const char* client;
  } cases[] = {
      {"127.0.0.1", LoopbackOwner::User(1000), "uid 1000"},
      {"127.44.3.9", LoopbackOwner::User(1000), "uid 1000"},
      {"::1", LoopbackOwner::User(0), "uid 0"},
      {"127.44.3.9", unknown, "loopback"},
      {"::1", unknown, "loopback"},
      {"::ffff:127.0.0.2", unknown, "loopback"},
      {"127.0.0.1", nobody, "loopback (no owner)"},
      {"::ffff:127.0.0.2", nobody, "loopback (no owner)"},
      {"10.77.0.2", unknown, "10.77.0.2"},
      {"::ffff:10.77.0.2", unknown, "10.77.0.2"},
      {"10.77.0.2", LoopbackOwner::User(1000), "10.77.0.2"},  // an owner counts only on loopback
      {"10.77.0.2", nobody, "10.77.0.2"},
      {"fd77::2", unknown, "fd77::/64"},
      {"fd77::1:2:3:4", unknown, "fd77::/64"},
      {"fd77:0:0:1::2", unknown, "fd77:0:0:1::/64"},
      {"2001:db8:aa:bb:cc::1", unknown, "2001:db8:aa:bb::/64"},
  };
  for (const Case& c : cases) {
    uint8_t address[16];
    Bytes(c.peer, address);
    EXPECT_EQ(ClientOf(address, c.owner), c.client) << c.peer;
  }
}

TEST(ClientAccounting, TheNewcomerFindsRoomAtTheExpenseOfTheBiggestHolder) {
  using std::chrono::seconds;
  const auto t = [](int s) { return std::chrono::steady_clock::time_point(seconds(s)); };
  struct Case {
    const char* what;
    std::vector<Held> held;
    const char* newcomer;
    int maxConnections, maxPerClient;
    bool admit;
    std::optional<std::size_t> close;
  } cases[] = {
      {"room left", {{"a", true, t(1)}}, "b", 2, 2, true, std::nullopt},
      {"own limit: own longest waiting",
       {{"a", true, t(5)}, {"a", true, t(2)}, {"b", true, t(1)}}, "a", 9, 2, true, 1},
      {"own limit, all own being served", {{"a", false, t(1)}, {"a", false, t(1)}}, "a", 9, 2,
       false, std::nullopt},
      {"full: the biggest holder's longest waiting",
       {{"a", true, t(1)}, {"b", true, t(3)}, {"b", true, t(4)}, {"b", true, t(2)}}, "c", 4, 9,
       true, 3},
      {"full: a served connection is never cut off",
       {{"a", true, t(9)}, {"a", true, t(8)}, {"b", false, t(1)}, {"b", false, t(1)},
        {"b", false, t(1)}},
       "c", 5, 9, true, 1},
      {"full: nobody holds more than one more than the newcomer",
       {{"a", true, t(1)}, {"b", true, t(1)}, {"c", true, t(1)}}, "d", 3, 9, false, std::nullopt},
      {"full: no churn between equals", {{"a", true, t(1)}, {"a", true, t(1)}, {"b", true, t(1)}},
       "b", 3, 9, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const Admission a = Admit(c.held, c.newcomer, c.maxConnections, c.maxPerClient);
    EXPECT_EQ(a.admit, c.admit) << c.what;
    EXPECT_EQ(a.close, c.close) << c.what;
    if (!a.admit) {
      EXPECT_NE(a.refusal, RefusalReason::Other) << c.what;
    }
  }
}

// The counts, of those reported after each close, at which the heap is trimmed.
std::vector<std::size_t> TrimsAlong(const std::vector<std::size_t>& openAfterEachClose) {
  TrimRule rule;
  std::vector<std::size_t> trims;
  for (std::size_t open : openAfterEachClose)
    if (rule.TrimNow(open)) trims.push_back(open);
  return trims;
}

// from, from - 1, ..., to.
std::vector<std::size_t> Falling(std::size_t from, std::size_t to) {
  std::vector<std::size_t> counts;
  for (std::size_t n = from; n + 1 > to; --n) counts.push_back(n);
  return counts;
}

TEST(FreedMemory, TheHeapIsTrimmedEachTimeTheConnectionsHalved) {
  using Counts = std::vector<std::size_t>;
  EXPECT_EQ(TrimsAlong(Falling(10000, 0)), (Counts{5000, 2500, 1250, 625, 312, 156, 78, 14}));
  EXPECT_EQ(TrimsAlong(Falling(60, 0)), Counts{});  // a small service's closes cost nothing
  Counts comings = Falling(300, 150);                            // trimmed at 150
  for (std::size_t n : Falling(400, 201)) comings.push_back(n);  // new ones came: 400 now the highest

  EXPECT_EQ(TrimsAlong(comings), (Counts{150}));
  comings.push_back(100);
  EXPECT_EQ(TrimsAlong(comings), (Counts{150, 100}));
}

TEST(KeyWorker, ExchangesRunInTheOrderTheyWereHandedOverTheSameOnesOnce) {
  // While a first exchange ("a") holds the worker, the others are handed
  // over in the order given, each named by its letter: they run in that
  // order, and one that is the same as one still waiting runs with it, not
  // again.
  struct Case {
    std::string arrivals, runs;
  };
  for (const Case& c : {Case{"abc", "abc"}, Case{"cba", "cba"}, Case{"bdcae", "bdcae"},
                        Case{"z", "z"}, Case{"abab", "ab"}, Case{"aaaa", "a"}, Case{"baca", "bac"}}) {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, open = false;
    std::string ran;
    std::vector<KeyWorker::Answer> answers(c.arrivals.size());
    std::size_t submitted = 0, completed = 0;
    KeyWorker worker;  // after what its exchanges and completions use
    std::future<KeyWorker::Answer> first = HandOver(
        worker,
        [&] {
          std::unique_lock lock(mutex);
          started = true;
          changed.notify_all();
          changed.wait(lock, [&] { return open; });
          return KeyWorker::Answer{};
        },
        "a");
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return started; });
    }
    // Every other one's answer is awaited on a thread of its own; the rest go
    // to completions, as the service's do.
    std::vector<std::thread> others;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      const char name = c.arrivals[i];
      const auto exchange = [&, name] {
        ran += name;
        return KeyWorker::Answer{static_cast<int32_t>(ran.size()), {uint8_t(name)}};
      };
      if (i % 2 == 1) {
        ++submitted;
        worker.Submit(exchange, std::string(1, name), [&, i](const KeyWorker::Answer& answer) {
          std::lock_guard lock(mutex);
          answers[i] = answer;
          ++completed;
          changed.notify_all();
        });
      } else {
        std::future<KeyWorker::Answer> asked = HandOver(worker, exchange, std::string(1, name));
        others.emplace_back([&answers, i, asked = std::move(asked)]() mutable { answers[i] = asked.get(); });
      }
    }
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
    first.get();
    for (auto& t : others) t.join();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return completed >= submitted; });
    EXPECT_EQ(completed, submitted) << c.arrivals;  // each once
    EXPECT_EQ(ran, c.runs) << c.arrivals;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const char name = c.arrivals[i];
      EXPECT_EQ(answers[i].outputs, std::vector<uint8_t>{uint8_t(name)}) << c.arrivals;
      EXPECT_EQ(answers[i].result, static_cast<int32_t>(c.runs.find(name) + 1)) << c.arrivals;
    }
  }
}

TEST(KeyWorker, OneExchangeAtATimeUnderManyThreads) {
  int inside = 0, most = 0;
  long total = 0;
  // An idle task due at once runs in every gap: never beside an exchange.
  KeyWorker worker([&] { most = std::max(most, ++inside); --inside; }, std::chrono::milliseconds{0});
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        AnswerOf(worker, [&] {
          most = std::max(most, ++inside);
          ++total;
          --inside;
          return KeyWorker::Answer{};
        });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(total, 16 * 500);
}

TEST(KeyWorker, TheIdleTaskRunsOnceAfterEachRest) {
  std::mutex mutex;
  std::condition_variable ran;
  int idleRuns = 0;
  KeyWorker worker(
      [&] {
        std::lock_guard lock(mutex);
        ++idleRuns;
        ran.notify_all();
      },
      std::chrono::milliseconds{30});
  const auto runs = [&] {
    std::lock_guard lock(mutex);
    return idleRuns;
  };
  const auto runsBecome = [&](int count) {
    std::unique_lock lock(mutex);
    ran.wait_for(lock, std::chrono::seconds{5}, [&] { return idleRuns >= count; });
    return idleRuns == count;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  EXPECT_EQ(runs(), 0);  // nothing ran: nothing to rest from
  AnswerOf(worker, [] { return KeyWorker::Answer{}; });
  EXPECT_TRUE(runsBecome(1));
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  EXPECT_EQ(runs(), 1);
  AnswerOf(worker, [] { return KeyWorker::Answer{}; });
  EXPECT_TRUE(runsBecome(2));
}

// The service's count of key exchanges, as the metrics page gives it.
uint64_t KeyExchangesServed() {
  const std::string text = ServiceMetrics().Exposition();
  const std::string name = "\nlockserver_key_exchanges_total ";
  const auto at = text.find(name);
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size()));
}

TEST(KeyService, KeepsAKeyOpenBetweenReadsAndClosesItAtRest) {
  ServiceOnOneKey one;
  keysim::SimulatedMachine& machine = one.machine;
  KeyService& service = one.service;
  const std::string path = "\\\\.\\MyTokvar3";
  ASSERT_EQ(ServeReadId(service, path), keylib::kResultSuccess);
  machine.ClearRecords();
  const uint64_t exchangesBefore = KeyExchangesServed();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ServeReadId(service, path), keylib::kResultSuccess);
  EXPECT_EQ(KeyExchangesServed() - exchangesBefore, 3u);
  EXPECT_EQ(machine.openAttempts().size(), 0u);
  EXPECT_EQ(machine.openHandles(), 1);
  machine.AwaitOpenHandles(0, std::chrono::seconds{5});
  EXPECT_EQ(machine.openHandles(), 0);
}

TEST(DescriptorBudget, MaxConnectionsMustFitTheOpenFilesLimit) {
  // The limit may be met exactly: 1024 connections and the descriptors needed beside them. An
  // empty string means that there is no shortfall.
  EXPECT_EQ(DescriptorShortfall(1024, 1024 + kDescriptorsBesideConnections), "");
  EXPECT_EQ(DescriptorShortfall(1024, UINT64_MAX), "");
  const std::string why = DescriptorShortfall(1024, 64);
  // The message must name both the setting and the limit it doesn't fit.
  EXPECT_NE(why.find("--max-connections 1024"), std::string::npos) << why;
  EXPECT_NE(why.find("64"), std::string::npos) << why;
}

TEST(LockserverLog, OneLineASecondCountingThoseSkipped) {
  using std::chrono::milliseconds;
  RateLimit throttle;
  const auto at = [](int ms) { return RateLimit::Clock::time_point(milliseconds(ms)); };
  struct Step {
    int ms;
    bool pass;
    const char* note;
  } steps[] = {{0, true, ""}, {10, false, ""}, {999, false, ""}, {1000, true, " (and 2 more like it since the last line)"},
               {5000, true, ""}};
  for (const Step& s : steps) {
    std::string note;
    EXPECT_EQ(throttle.Pass(at(s.ms), note), s.pass) << s.ms;
    EXPECT_EQ(note, s.note) << s.ms;
  }
  RateLimit peerLines(kNotLoggedNote);
  std::string note;
  ASSERT_TRUE(peerLines.Pass(at(0), note));
  EXPECT_FALSE(peerLines.Pass(at(1), note));
  ASSERT_TRUE(peerLines.Pass(at(1000), note));
  EXPECT_EQ(note, " (1 more like it not logged)");
}

// A search held open until the test lets it finish.
class GatedSearch {
 public:
  std::vector<std::string> operator()() {
    std::unique_lock lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    // The name carries the number of searches started, so a second search begun in the meantime
    // would turn "key1" into "key2" and give itself away.
    return {"key" + std::to_string(started_)};
  }
  // Returns once at least n searches have begun, finished or not.
  void WaitStarted(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  // The gate stays open, so any later search runs straight through.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool open_ = false;
};

TEST(KeySearchFlight, CallersDuringASearchShareItsResult) {
  GatedSearch gate;
  std::atomic<int> sawFirst{0};
  std::mutex mutex;
  std::condition_variable calledBackChanged;
  int calledBack = 0, callBacks = 0;
  KeySearch search([&] { return gate(); }, std::chrono::steady_clock::now);
  // Callers on threads of their own, each waiting for its result once it
  // has asked.
  std::vector<std::thread> callers;
  std::latch asked(8);
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      std::future<SearchPointer> found = AskFresh(search);
      asked.count_down();
      sawFirst += found.get()->Has("key1");
    });
  gate.WaitStarted(1);
  EXPECT_EQ(RefreshResult(search), nullptr);  // doesn't wait: nothing finished yet
  bool refreshedAtOnce = false;
  search.RefreshThen([&](SearchPointer last) { refreshedAtOnce = last == nullptr; });
  EXPECT_TRUE(refreshedAtOnce);
  asked.wait();
  // Those that can't wait are called back with the same result.
  for (int i = 0; i < 4; ++i)
    search.FreshThen([&](SearchPointer found) {
      std::lock_guard lock(mutex);
      calledBack += found->Has("key1") ? 1 : 100;
      ++callBacks;
      calledBackChanged.notify_all();
    });
  gate.Open();
  for (auto& t : callers) t.join();
  std::unique_lock lock(mutex);
  calledBackChanged.wait(lock, [&] { return callBacks >= 4; });
  EXPECT_EQ(gate.started(), 1);
  EXPECT_EQ(sawFirst.load(), 8);
  EXPECT_EQ(calledBack, 4);
  EXPECT_TRUE(search.Last()->Has("key1"));
}

TEST(KeySearchFlight, AnUnknownPathIsRefusedFromARecentSearch) {
  auto now = std::chrono::steady_clock::time_point{};
  ServiceOnOneKey one([&] { return now; });
  keysim::SimulatedMachine& machine = one.machine;
  auto read = [&](const std::string& path) { return ServeReadId(one.service, path); };
  // This search also finds key 3, which is why that path can be read further down without a new
  // one.
  EXPECT_EQ(read("\\\\.\\MyTokvar9"), keylib::kResultPathNotOpened);  // searched: not there
  machine.ClearRecords();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read("\\\\.\\MyTokvar9"), keylib::kResultPathNotOpened);
  EXPECT_EQ(machine.openAttempts().size(), 0u);  // answered from that search
  EXPECT_EQ(read("\\\\.\\MyTokvar3"), keylib::kResultSuccess);
  // Moves the clock by exactly the lifetime, which makes the earlier search too old to refuse a
  // path from.
  now += kKnownPathLifetime;
  machine.ClearRecords();
  EXPECT_EQ(read("\\\\.\\MyTokvar9"), keylib::kResultPathNotOpened);
  const std::vector<std::string> trace = machine.trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "list \\\\.\\MyTokvar"), 1);  // an old search: a fresh one
}

}  // namespace
