// Runs the key exchanges one at a time, in the order they were asked for.
// When nobody runs or waits, the asking thread runs its exchange itself (no
// thread switch). Otherwise it hands the exchange to a worker thread and
// sleeps until it is done; under load the worker goes straight from one
// exchange to the next, so the key never waits for a sleeping thread to be
// woken and scheduled, and each finished exchange wakes only the thread
// that asked for it. When no exchange has run for a while, the worker runs
// the idle task once (in the exchanges' place: never beside one).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lockserver {

class KeyWorker {
 public:
  using Exchange = std::function<int32_t()>;
  using Clock = std::chrono::steady_clock;
  explicit KeyWorker(std::function<void()> idleTask = {},
                     std::chrono::milliseconds idleAfter = std::chrono::milliseconds{1000});
  ~KeyWorker();
  KeyWorker(const KeyWorker&) = delete;
  KeyWorker& operator=(const KeyWorker&) = delete;

  // Runs exchange on the worker after every exchange handed over before it;
  // returns its result.
  int32_t Run(const Exchange& exchange);
  // How many exchanges wait for their turn (not counting one running).
  std::size_t waiting();

 private:
  struct Job {
    const Exchange* exchange = nullptr;
    int32_t result = 0;
    bool done = false;
    std::condition_variable finished;
  };
  void Loop();
  // With the mutex held: waits for work, running the idle task once the
  // exchanges have rested for idleAfter_.
  void WaitForWork(std::unique_lock<std::mutex>& lock);
  void RunIdleTask(std::unique_lock<std::mutex>& lock);
  bool HasWork() const { return !queue_.empty() && !running_; }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job*> queue_;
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
