// Single-flight key searches.
#include "lockserver/key_search.h"

#include <algorithm>

namespace lockserver {

// Runs key searches one at a time and shares each result among those who asked while it ran. Fresh
// and Refresh work on the caller's thread, and Run does the search with the mutex released.
// FreshThen queues a callback for the object's own thread, which calls Fresh and then hands the
// result to everyone queued by that time.
bool SearchResult::Has(const std::string& path) const {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

KeySearch::KeySearch(Search search, Clock clock)
    : search_(std::move(search)), clock_(std::move(clock)), thread_([this] { CallBackLoop(); }) {}

KeySearch::~KeySearch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // A search under way on the thread is finished first; callbacks still queued when it sees
  // stopping_ are dropped.
  wanted_.notify_one();
  thread_.join();
}

void KeySearch::FreshThen(Callback done) {
  {
    std::lock_guard lock(mutex_);
    callbacks_.push_back(std::move(done));
  }
  wanted_.notify_one();
}

void KeySearch::RefreshThen(Callback done) {
  std::unique_lock lock(mutex_);
  if (running_) {
    const SearchPointer last = last_;
    lock.unlock();
    // Called on the caller's own thread, outside the mutex; the result is null before the first
    // search has finished.
    return done(last);
  }
  lock.unlock();
  FreshThen(std::move(done));
}

// Those who asked while a search ran get its result.
void KeySearch::CallBackLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [&] { return stopping_ || !callbacks_.empty(); });
    if (stopping_) return;
    lock.unlock();
    const SearchPointer result = Run();
    lock.lock();
    std::vector<Callback> due;
    due.swap(callbacks_);
    lock.unlock();
    for (const Callback& done : due) done(result);
    lock.lock();
  }
}

SearchPointer KeySearch::Last() {
  std::lock_guard lock(mutex_);
  return last_;
}

SearchPointer KeySearch::Run() {
  std::unique_lock lock(mutex_);
  running_ = true;
  auto result = std::make_shared<SearchResult>();
  result->startedAt = clock_();
  lock.unlock();
  result->paths = search_();
  lock.lock();
  last_ = std::move(result);
  running_ = false;
  return last_;
}

}  // namespace lockserver
