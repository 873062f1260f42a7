// ParseMountInfo on any text: what it keeps is a well-formed entry, and a
// decoded path is never longer than its field.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keylib/linux/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const keylib::MountEntry& entry : keylib::ParseMountInfo(text)) {
    if (entry.mountPoint.empty() || entry.fsType.empty() || entry.mountPoint.size() > size) __builtin_trap();
    if (entry.fsType.find_first_of(" \n") != std::string::npos) __builtin_trap();
  }
  if (keylib::DecodeMountPath(text).size() > size) __builtin_trap();
  return 0;
}
