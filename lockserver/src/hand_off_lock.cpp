// The threads' side of the hand-off lock: one condition variable a waiter.
#include "hand_off_lock.h"

namespace lockserver {

void FairLock::lock() {
  Turn turn;
  std::unique_lock lock(mutex_);
  if (queue_.Arrive(&turn)) return;
  turn.wake.wait(lock, [&] { return turn.granted; });
}

void FairLock::unlock() {
  std::lock_guard lock(mutex_);
  if (const auto next = queue_.Release()) {
    // Under the mutex: the waiter's Turn lives until it has seen granted.
    (*next)->granted = true;
    (*next)->wake.notify_one();
  }
}

}  // namespace lockserver
