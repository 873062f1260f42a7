// Runs the key exchanges one at a time, in the order they were asked for.
// When nobody runs or waits, the asking thread runs its exchange itself (no
// thread switch). Otherwise it hands the exchange to a worker thread and
// sleeps until it is done; under load the worker goes straight from one
// exchange to the next, so the key never waits for a sleeping thread to be
// woken and scheduled, and each finished exchange wakes only the threads
// that asked for it. Asking for an exchange that is the same as one still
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
  // How many askers wait for an exchange to run (not counting one running).
  std::size_t waiting();

 private:
  struct Job {
    std::string same;
    const Exchange* exchange = nullptr;  // the first asker's, who waits too
    Answer answer;
    std::size_t askers = 1;
    // Set once the answer is written. Its askers wait on it without the
    // worker's mutex: a shared exchange wakes many at once, and they would
    // otherwise queue for the mutex one after the other only to leave.
    std::atomic<int> done{0};
  };
  // With the mutex held: the job an asker of `same` joins, or a new one.
  std::shared_ptr<Job> JobFor(const Exchange& exchange, const std::string& same);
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
  std::deque<std::shared_ptr<Job>> queue_;  // jobs not yet started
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
