// Single-flight key searches.
#include "key_search.h"

#include <algorithm>

namespace lockserver {

bool SearchResult::Has(const std::string& path) const {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

KeySearch::KeySearch(Search search, Clock clock)
    : search_(std::move(search)), clock_(std::move(clock)) {}

SearchPointer KeySearch::Fresh() {
  std::unique_lock lock(mutex_);
  if (!running_) return Run(lock);
  const uint64_t awaited = finishedCount_ + 1;
  ++waiting_;
  finished_.wait(lock, [&] { return finishedCount_ >= awaited; });
  --waiting_;
  return last_;
}

SearchPointer KeySearch::Refresh() {
  std::unique_lock lock(mutex_);
  if (running_) return last_;
  return Run(lock);
}

SearchPointer KeySearch::Last() {
  std::lock_guard lock(mutex_);
  return last_;
}

std::size_t KeySearch::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

SearchPointer KeySearch::Run(std::unique_lock<std::mutex>& lock) {
  running_ = true;
  auto result = std::make_shared<SearchResult>();
  result->startedAt = clock_();
  lock.unlock();
  result->paths = search_();
  lock.lock();
  last_ = std::move(result);
  running_ = false;
  ++finishedCount_;
  // Everyone waiting wants this one result.
  finished_.notify_all();
  return last_;
}

}  // namespace lockserver
