// Runs the key exchanges one at a time on a worker thread, in the order they
// were handed over (Submit), each with what to do with its answer: under
// load the worker goes straight from one exchange to the next, so the key
// never waits for a sleeping thread to be woken and scheduled, and nobody
// sleeps waiting for an answer. Handing over an exchange that is the same as
// one still waiting for its turn (the same read of the same key) adds no
// exchange: the waiting one starts after both were handed over, and its
// answer is both askers'. An exchange that finds its key's device busy
// (held by someone else) is set aside and asked again a little later, the
// others going on meanwhile, until it gets an answer or busyFor has passed
// since its first try; its askers then get the busy answer. So a key someone
// keeps locked holds up only its own exchanges. When no exchange has run for
// a while, the worker runs the idle task once (in the exchanges' place:
// never beside one).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keylib/key_lock.h"

namespace lockserver {

class KeyWorker {
 public:
  struct Answer {
    int32_t result = 0;
    std::vector<uint8_t> outputs;
    bool busy = false;  // the key's device was held by another: nothing was exchanged
  };
  using Exchange = std::function<Answer()>;
  // Called on the worker thread with the answer; it must not wait for anything.
  using Completion = std::function<void(const Answer&)>;
  using Clock = std::chrono::steady_clock;
  explicit KeyWorker(std::function<void()> idleTask = {},
                     std::chrono::milliseconds idleAfter = std::chrono::milliseconds{1000},
                     std::chrono::milliseconds busyFor = keylib::kDeviceLockWait);
  ~KeyWorker();
  KeyWorker(const KeyWorker&) = delete;
  KeyWorker& operator=(const KeyWorker&) = delete;

  // Queues exchange after every exchange handed over before it; done gets
  // its answer. When an exchange of the same non-empty `same` waits for its
  // turn (or, set aside, for its next try), done gets that one's answer
  // instead.
  void Submit(Exchange exchange, const std::string& same, Completion done);

 private:
  struct Job {
    uint64_t order = 0;  // of handing over
    std::string same;
    Exchange exchange;  // the first asker's
    std::vector<Completion> askers;
    // Set aside after a busy try: not before retryAt.
    Clock::time_point firstTry{}, retryAt{};
    std::chrono::microseconds pause{0};
  };
  void Loop();
  // With the mutex held: the first job in order whose turn has come.
  std::deque<Job>::iterator NextReady(Clock::time_point now);
  // With the mutex held: puts back a job whose try found the device busy, to
  // be asked again; false when its time is up (or the worker stops).
  bool SetAside(Job& job, Clock::time_point now);
  // With the mutex held: waits for the first set-aside job's retry or new work.
  void WaitForRetry(std::unique_lock<std::mutex>& lock);
  // With the mutex held: waits for work, running the idle task once the
  // exchanges have rested for idleAfter_.
  void WaitForWork(std::unique_lock<std::mutex>& lock);
  void RunIdleTask(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job> queue_;  // jobs not yet started or set aside, in order
  uint64_t handedOver_ = 0;
  bool idle_ = false;  // the worker waits for work
  bool stopping_ = false;
  const std::function<void()> idleTask_;
  const std::chrono::milliseconds idleAfter_;
  const std::chrono::milliseconds busyFor_;
  bool idleTaskDue_ = false;  // an exchange ran since the idle task last did
  Clock::time_point lastExchangeEnd_;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace lockserver
