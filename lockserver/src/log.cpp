#include "log.h"

#include <cstdio>
#include <mutex>

namespace lockserver {

void LogLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "lockserver: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace lockserver
