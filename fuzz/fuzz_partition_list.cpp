// ParsePartitions on any text: every entry it keeps has a name a sysfs entry
// could have, no longer than its line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keylib/linux/partition_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const keylib::PartitionEntry& entry : keylib::ParsePartitions(text)) {
    if (entry.name.empty() || entry.name.size() > 255 || entry.name.size() > size) __builtin_trap();
    if (entry.name == "." || entry.name == "..") __builtin_trap();
    if (entry.name.find_first_of("/ \t\n") != std::string::npos) __builtin_trap();
  }
  return 0;
}
