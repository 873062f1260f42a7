// The key's worker thread and its queue.
#include "key_worker.h"

namespace lockserver {

KeyWorker::KeyWorker() : thread_([this] { Loop(); }) {}

KeyWorker::~KeyWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

int32_t KeyWorker::Run(const Exchange& exchange) {
  std::unique_lock lock(mutex_);
  if (!running_ && queue_.empty()) {
    running_ = true;
    lock.unlock();
    const int32_t result = exchange();
    lock.lock();
    running_ = false;
    // Those that came meanwhile are the worker's.
    if (!queue_.empty() && idle_) work_.notify_one();
    return result;
  }
  Job job;
  job.exchange = &exchange;
  queue_.push_back(&job);
  if (!running_ && idle_) work_.notify_one();
  job.finished.wait(lock, [&] { return job.done; });
  return job.result;
}

std::size_t KeyWorker::waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void KeyWorker::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() || running_) {
      if (stopping_ && queue_.empty()) return;
      idle_ = true;
      work_.wait(lock, [&] { return (stopping_ && queue_.empty()) || (!queue_.empty() && !running_); });
      idle_ = false;
      continue;
    }
    Job* job = queue_.front();
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    const int32_t result = (*job->exchange)();
    lock.lock();
    running_ = false;
    // Under the mutex: the asking thread's Job lives until it has seen done.
    job->result = result;
    job->done = true;
    job->finished.notify_one();
  }
}

}  // namespace lockserver
