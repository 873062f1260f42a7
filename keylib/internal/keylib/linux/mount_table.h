// The kernel's table of mounted file systems (/proc/self/mountinfo), read as
// text and parsed without I/O, so that a volume's mounted file system can be
// asked instead of its device.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keylib {

struct MountEntry {
  uint32_t major = 0;  // of the device behind the mount (0: no block device)
  uint32_t minor = 0;
  std::string mountPoint;  // escapes decoded
  std::string fsType;
};

// One entry per well-formed line:
//   id parent major:minor root mount-point options [optional...] - type source super-options
// Lines without these fields, or with numbers out of range, are passed over.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// "major:minor", as the table and sysfs's dev attributes write a device number.
bool ParseDeviceNumber(std::string_view text, uint32_t& major, uint32_t& minor);

// The kernel writes space, tab, newline and backslash in a path as a
// backslash and three octal digits ("\040"); any other backslash is kept.
std::string DecodeMountPath(std::string_view field);

}  // namespace keylib
