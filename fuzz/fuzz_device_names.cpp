// DriverDeviceNumber on any name a device directory could list: a number it
// gives is one the search writes, and writing it back gives the name again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "keylib/ascii.h"
#include "keylib/driver_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const int number = keylib::DriverDeviceNumber(name);
  if (number == -1) return 0;
  if (number < 0 || number >= keylib::kDriverDeviceCount) __builtin_trap();
  const std::string written = keylib::kDriverDevicePrefix + std::to_string(number);
  if (!keylib::EqualsIgnoringAsciiCase(name, written)) __builtin_trap();
  return 0;
}
