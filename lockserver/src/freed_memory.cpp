// Trimming the heap after connections closed.
#include "lockserver/freed_memory.h"

#include <malloc.h>

#include <algorithm>
#include <mutex>

namespace lockserver {

bool TrimRule::TrimNow(std::size_t open) {
  highest_ = std::max(highest_, open);
  if (open > highest_ / 2 || highest_ - open < kMinFall) return false;
  highest_ = open;
  return true;
}

void ReturnFreedMemory(std::size_t openConnections) {
  static std::mutex mutex;
  static TrimRule rule;
  bool trim = false;
  {
    std::lock_guard lock(mutex);
    trim = rule.TrimNow(openConnections);
  }
  if (trim) ::malloc_trim(0);
}

}  // namespace lockserver
