// The kernel's list of block devices with their sizes (/proc/partitions), read
// as text and parsed without I/O: one read gives every volume's size and
// device number, where sysfs takes a file a volume.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keylib {

struct PartitionEntry {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint64_t kibibytes = 0;  // the size in 1 KiB blocks, rounded down
  std::string name;        // as sysfs names it ('/' written '!')
};

// One entry per well-formed line "major minor #blocks name" (fields apart by
// blanks); the heading, empty lines, lines with numbers out of range and
// names that can't be a kernel name (".", "..", longer than 255) are passed over.
std::vector<PartitionEntry> ParsePartitions(std::string_view text);

}  // namespace keylib
