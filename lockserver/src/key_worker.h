// Runs the key exchanges one at a time, in the order they were asked for.
// When nobody runs or waits, the asking thread runs its exchange itself (no
// thread switch). Otherwise it hands the exchange to a worker thread and
// sleeps until it is done; under load the worker goes straight from one
// exchange to the next, so the key never waits for a sleeping thread to be
// woken and scheduled, and each finished exchange wakes only the thread
// that asked for it.
#pragma once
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
  KeyWorker();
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

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job*> queue_;
  bool running_ = false;  // an exchange runs, on the worker or its asker
  bool idle_ = false;     // the worker sleeps
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace lockserver
