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
  const std::shared_ptr<Job> job = JobFor(exchange, same);
  ++waitingAskers_;
  lock.unlock();
  job->done.wait(0, std::memory_order_acquire);
  return job->answer;
}

std::shared_ptr<KeyWorker::Job> KeyWorker::JobFor(const Exchange& exchange,
                                                  const std::string& same) {
  if (!same.empty()) {
    for (const std::shared_ptr<Job>& waiting : queue_) {
      if (waiting->same != same) continue;
      ++waiting->askers;
      return waiting;
    }
  }
  auto job = std::make_shared<Job>();
  job->same = same;
  job->exchange = &exchange;
  queue_.push_back(job);
  if (!running_ && idle_) work_.notify_one();
  return job;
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
    const std::shared_ptr<Job> job = queue_.front();
    queue_.pop_front();
    waitingAskers_ -= job->askers;
    running_ = true;
    lock.unlock();
    job->answer = (*job->exchange)();
    job->done.store(1, std::memory_order_release);
    job->done.notify_all();  // its askers, nobody else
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
