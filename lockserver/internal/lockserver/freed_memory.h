// Giving back the memory that closed connections leave. glibc's malloc keeps
// what is freed for reuse, in each thread's arena: after a burst of
// thousands of TLS connections has closed, the process would stay as large
// as it was at the burst's peak. malloc_trim returns the free pages.
#pragma once
#include <cstddef>

namespace lockserver {

// When to trim, from the connections still open each time one closes: once
// the count has fallen to half its highest since the last trim, and by at
// least kMinFall. A trim costs about what the heap holds, so it comes only
// after closes in proportion, however connections come and go; when a fall
// ends, the memory kept for closed connections is at most that of the ones
// still open, or of kMinFall. Pure.
class TrimRule {
 public:
  static constexpr std::size_t kMinFall = 64;
  bool TrimNow(std::size_t open);

 private:
  std::size_t highest_ = 0;
};

// Call with the connections still open after one has closed and its memory
// was freed; from any thread, outside the locks others wait on: a trim may
// take milliseconds.
void ReturnFreedMemory(std::size_t openConnections);

}  // namespace lockserver
