// The driver route's device names, "\\.\MyTokvar0" to "\\.\MyTokvar255".
#pragma once
#include <string_view>

#include "keylib/ascii.h"

namespace keylib {

inline constexpr const char* kDriverDevicePrefix = "\\\\.\\MyTokvar";
inline constexpr int kDriverDeviceCount = 256;

// The number of a driver device's key path ("\\.\MyTokvar17" is 17) as the
// search writes it: one to three digits, no leading zero, below
// kDriverDeviceCount; -1 for any other text. The prefix may differ in case,
// as a name on a system that ignores case would.
constexpr int DriverDeviceNumber(std::string_view path) {
  const std::string_view prefix = kDriverDevicePrefix;
  if (!StartsWithIgnoringAsciiCase(path, prefix)) return -1;
  const std::string_view digits = path.substr(prefix.size());
  if (digits.size() > 1 && digits[0] == '0') return -1;
  int number = -1;
  ParseWholeNumber(digits, number, {.low = 0, .high = kDriverDeviceCount - 1});
  return number;
}

}  // namespace keylib
