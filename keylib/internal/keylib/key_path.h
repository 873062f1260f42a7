// Key paths: writing one into the caller's buffer of kKeyPathSize bytes, and
// the adapter-and-target form of the drive route on the 9x family.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "keylib/keylib.h"

namespace keylib {

// A device path that does not fit a key path buffer is never taken.
inline bool FitsKeyPath(const std::string& devicePath) {
  return devicePath.size() < kKeyPathSize;
}

inline void CopyKeyPath(std::string_view devicePath, char* path) {
  const std::size_t n = std::min(devicePath.size(), kKeyPathSize - 1);
  std::memcpy(path, devicePath.data(), n);
  path[n] = '\0';
}

// On the 9x family a drive-route key path "\\.\<a>:<t>" names an ASPI host
// adapter and target, each written as one character: its number + 30.
inline constexpr uint8_t kAspiNameOffset = 30;

inline void WriteAspiTargetPath(uint8_t adapter, uint8_t target, char* path) {
  const char name[] = {'\\', '\\', '.', '\\', static_cast<char>(adapter + kAspiNameOffset), ':',
                       static_cast<char>(target + kAspiNameOffset), '\0'};
  std::memcpy(path, name, sizeof name);
}

// The drive route's value for such a path, (adapter << 8) + target, read back
// from the characters at 4 and 6. path holds at least seven characters.
inline KeyHandle AspiTargetHandle(const char* path) {
  const int adapter = static_cast<unsigned char>(path[4]) - kAspiNameOffset;
  const int target = static_cast<unsigned char>(path[6]) - kAspiNameOffset;
  return adapter * 256 + target;
}

}  // namespace keylib
