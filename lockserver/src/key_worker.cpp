// The key's worker thread and its queue.
#include "key_worker.h"

#include <utility>

namespace lockserver {

KeyWorker::KeyWorker(std::function<void()> idleTask, std::chrono::milliseconds idleAfter)
    : idleTask_(std::move(idleTask)), idleAfter_(idleAfter), thread_([this] { Loop(); }) {}

KeyWorker::~KeyWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

KeyWorker::Answer KeyWorker::Run(const Exchange& exchange, const std::string& same) {
  std::unique_lock lock(mutex_);
  if (!running_ && queue_.empty()) {
    running_ = true;
    lock.unlock();
    Answer result = exchange();
    lock.lock();
    running_ = false;
    const bool armsIdleTask = ExchangeEnded();
    // Those that came meanwhile are the worker's; a first exchange after a
    // rest starts the worker's count towards the idle task.
    if ((!queue_.empty() || armsIdleTask) && idle_) work_.notify_one();
    return result;
  }
  // Shared with the completion, which may still be notifying when the
  // asker, woken, has returned.
  struct Awaited {
    Answer answer;
    std::atomic<int> done{0};
  };
  const auto awaited = std::make_shared<Awaited>();
  Enqueue(Exchange(exchange), same, [awaited](const Answer& answer) {
    awaited->answer = answer;
    awaited->done.store(1, std::memory_order_release);
    awaited->done.notify_all();
  });
  lock.unlock();
  awaited->done.wait(0, std::memory_order_acquire);
  return awaited->answer;
}

void KeyWorker::Submit(Exchange exchange, const std::string& same, Completion done) {
  std::lock_guard lock(mutex_);
  Enqueue(std::move(exchange), same, std::move(done));
}

void KeyWorker::Enqueue(Exchange&& exchange, const std::string& same, Completion&& done) {
  ++waitingAskers_;
  if (!same.empty()) {
    for (Job& waiting : queue_) {
      if (waiting.same != same) continue;
      waiting.askers.push_back(std::move(done));
      return;
    }
  }
  Job& job = queue_.emplace_back();
  job.same = same;
  job.exchange = std::move(exchange);
  job.askers.push_back(std::move(done));
  if (!running_ && idle_) work_.notify_one();
}

std::size_t KeyWorker::waiting() {
  std::lock_guard lock(mutex_);
  return waitingAskers_;
}

void KeyWorker::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!HasWork()) {
      if (stopping_ && queue_.empty()) return;
      WaitForWork(lock);
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    waitingAskers_ -= job.askers.size();
    running_ = true;
    lock.unlock();
    const Answer answer = job.exchange();
    for (const Completion& done : job.askers) done(answer);
    lock.lock();
    running_ = false;
    ExchangeEnded();
  }
}

bool KeyWorker::ExchangeEnded() {
  lastExchangeEnd_ = Clock::now();
  const bool wasDue = idleTaskDue_;
  idleTaskDue_ = static_cast<bool>(idleTask_);
  return idleTaskDue_ && !wasDue;
}

void KeyWorker::WaitForWork(std::unique_lock<std::mutex>& lock) {
  idle_ = true;
  const auto woken = [&] { return (stopping_ && queue_.empty()) || HasWork(); };
  if (!idleTaskDue_) {
    work_.wait(lock, [&] { return woken() || idleTaskDue_; });
  } else if (!work_.wait_until(lock, lastExchangeEnd_ + idleAfter_, woken) && !running_ &&
             Clock::now() >= lastExchangeEnd_ + idleAfter_) {
    RunIdleTask(lock);
  }
  idle_ = false;
}

void KeyWorker::RunIdleTask(std::unique_lock<std::mutex>& lock) {
  running_ = true;
  idleTaskDue_ = false;
  lock.unlock();
  idleTask_();
  lock.lock();
  running_ = false;
}

}  // namespace lockserver
