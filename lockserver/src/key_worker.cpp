// The key's worker thread and its queue.
#include "lockserver/key_worker.h"

#include <algorithm>
#include <utility>

namespace lockserver {

KeyWorker::KeyWorker(std::function<void()> idleTask, std::chrono::milliseconds idleAfter,
                     std::chrono::milliseconds busyFor)
    : idleTask_(std::move(idleTask)),
      idleAfter_(idleAfter),
      busyFor_(busyFor),
      thread_([this] { Loop(); }) {}

KeyWorker::~KeyWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void KeyWorker::Submit(Exchange exchange, const std::string& same, Completion done) {
  std::lock_guard lock(mutex_);
  if (!same.empty()) {
    for (Job& waiting : queue_) {
      if (waiting.same != same) continue;
      waiting.askers.push_back(std::move(done));
      return;
    }
  }
  Job& job = queue_.emplace_back();
  job.order = handedOver_++;
  job.same = same;
  job.exchange = std::move(exchange);
  job.askers.push_back(std::move(done));
  if (idle_) work_.notify_one();
}

void KeyWorker::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      WaitForWork(lock);
      continue;
    }
    const auto ready = NextReady(Clock::now());
    if (ready == queue_.end()) {
      WaitForRetry(lock);
      continue;
    }
    Job job = std::move(*ready);
    queue_.erase(ready);
    lock.unlock();
    const Clock::time_point start = Clock::now();
    const Answer answer = job.exchange();
    if (job.firstTry == Clock::time_point{}) job.firstTry = start;
    lock.lock();
    lastExchangeEnd_ = Clock::now();
    idleTaskDue_ = static_cast<bool>(idleTask_);
    if (answer.busy && SetAside(job, lastExchangeEnd_)) continue;
    lock.unlock();
    for (const Completion& done : job.askers) done(answer);
    lock.lock();
  }
}

std::deque<KeyWorker::Job>::iterator KeyWorker::NextReady(Clock::time_point now) {
  return std::find_if(queue_.begin(), queue_.end(),
                      [now](const Job& job) { return job.retryAt <= now; });
}

bool KeyWorker::SetAside(Job& job, Clock::time_point now) {
  const Clock::time_point end = job.firstTry + busyFor_;
  if (stopping_ || now >= end) return false;
  job.pause = job.pause.count() == 0 ? keylib::kFirstBusyPause
                                     : std::min(job.pause * 2, keylib::kLongestBusyPause);
  job.retryAt = std::min<Clock::time_point>(now + job.pause, end);  // the last try at the end
  const auto later = std::find_if(queue_.begin(), queue_.end(),
                                  [&](const Job& other) { return other.order > job.order; });
  queue_.insert(later, std::move(job));
  return true;
}

void KeyWorker::WaitForRetry(std::unique_lock<std::mutex>& lock) {
  Clock::time_point first = Clock::time_point::max();
  for (const Job& job : queue_) first = std::min(first, job.retryAt);
  idle_ = true;
  work_.wait_until(lock, first);
  idle_ = false;
}

void KeyWorker::WaitForWork(std::unique_lock<std::mutex>& lock) {
  idle_ = true;
  const auto woken = [&] { return stopping_ || !queue_.empty(); };
  if (!idleTaskDue_)
    work_.wait(lock, woken);
  else if (!work_.wait_until(lock, lastExchangeEnd_ + idleAfter_, woken))
    RunIdleTask(lock);
  idle_ = false;
}

void KeyWorker::RunIdleTask(std::unique_lock<std::mutex>& lock) {
  idleTaskDue_ = false;
  lock.unlock();
  idleTask_();
  lock.lock();
}

}  // namespace lockserver
