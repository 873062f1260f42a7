// A lock that admits its waiters strictly in the order they came and, on
// release, wakes only the next one: the lock passes straight to it, so a
// thread that arrives just then can't overtake, and the others sleep on.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace lockserver {

// The order of the lock, no threads: who holds it and who waits, first come
// first served.
template <typename Waiter>
class HandOffQueue {
 public:
  // True when the waiter holds the lock at once; else it waits in line.
  bool Arrive(Waiter waiter) {
    if (!held_) return (held_ = true);
    waiting_.push_back(std::move(waiter));
    return false;
  }
  // The holder leaves: the waiter the lock passes to, or none (it is free).
  std::optional<Waiter> Release() {
    if (waiting_.empty()) {
      held_ = false;
      return std::nullopt;
    }
    Waiter next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
  }

 private:
  bool held_ = false;
  std::deque<Waiter> waiting_;
};

class FairLock {
 public:
  void lock();
  void unlock();

 private:
  struct Turn {
    std::condition_variable wake;
    bool granted = false;
  };
  std::mutex mutex_;
  HandOffQueue<Turn*> queue_;
};

}  // namespace lockserver
