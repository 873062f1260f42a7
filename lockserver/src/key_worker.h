// Runs the key exchanges one at a time, in the order they were asked for.
// An exchange is handed to the worker thread with what to do with its
// answer (Submit): under load the worker goes straight from one exchange to
// the next, so the key never waits for a sleeping thread to be woken and
// scheduled, and nobody sleeps waiting for an answer. A thread may also ask
// and wait (Run): when nobody runs or waits, it runs its exchange itself (no
// thread switch). Asking for an exchange that is the same as one still
// waiting for its turn (the same read of the same key) adds no exchange: the
// waiting one starts after both were asked, and its answer is both askers'.
// When no exchange has run for a while, the worker runs the idle task once
// (in the exchanges' place: never beside one).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lockserver {

class KeyWorker {
 public:
  struct Answer {
    int32_t result = 0;
    std::vector<uint8_t> outputs;
  };
  using Exchange = std::function<Answer()>;
  // Called on the worker thread with the answer; it must not wait for anything.
  using Completion = std::function<void(const Answer&)>;
  using Clock = std::chrono::steady_clock;
  explicit KeyWorker(std::function<void()> idleTask = {},
                     std::chrono::milliseconds idleAfter = std::chrono::milliseconds{1000});
  ~KeyWorker();
  KeyWorker(const KeyWorker&) = delete;
  KeyWorker& operator=(const KeyWorker&) = delete;

  // Runs exchange on the worker after every exchange handed over before it
  // and returns its answer; or, when an exchange of the same non-empty
  // `same` waits for its turn, waits for that one's answer instead.
  Answer Run(const Exchange& exchange, const std::string& same = {});
  // The same without waiting: done gets the answer once the exchange (or the
  // waiting one of the same `same`) has run.
  void Submit(Exchange exchange, const std::string& same, Completion done);
  // How many askers wait for an exchange to run (not counting one running).
  std::size_t waiting();

 private:
  struct Job {
    std::string same;
    Exchange exchange;  // the first asker's
    std::vector<Completion> askers;
  };
  // With the mutex held: adds done to the waiting job of `same`, or queues a
  // new one.
  void Enqueue(Exchange&& exchange, const std::string& same, Completion&& done);
  void Loop();
  // With the mutex held, after each exchange: starts the rest towards the
  // idle task anew; true when that count wasn't running (the worker, asleep
  // without a deadline, must be woken to keep it).
  bool ExchangeEnded();
  // With the mutex held: waits for work, running the idle task once the
  // exchanges have rested for idleAfter_.
  void WaitForWork(std::unique_lock<std::mutex>& lock);
  void RunIdleTask(std::unique_lock<std::mutex>& lock);
  bool HasWork() const { return !queue_.empty() && !running_; }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job> queue_;  // jobs not yet started
  std::size_t waitingAskers_ = 0;
  bool running_ = false;  // an exchange runs, on the worker or its asker
  bool idle_ = false;     // the worker sleeps
  bool stopping_ = false;
  const std::function<void()> idleTask_;
  const std::chrono::milliseconds idleAfter_;
  bool idleTaskDue_ = false;  // an exchange ran since the idle task last did
  Clock::time_point lastExchangeEnd_;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace lockserver
