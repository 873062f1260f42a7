// Writing a key path into the caller's buffer of kKeyPathSize bytes.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>

#include "keylib/keylib.h"

namespace keylib {

// A device path that does not fit a key path buffer is never taken.
inline bool FitsKeyPath(const std::string& devicePath) {
  return devicePath.size() < kKeyPathSize;
}

inline void CopyKeyPath(const std::string& devicePath, char* path) {
  const std::size_t n = std::min(devicePath.size(), kKeyPathSize - 1);
  std::memcpy(path, devicePath.data(), n);
  path[n] = '\0';
}

}  // namespace keylib
