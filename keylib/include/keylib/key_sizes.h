// The sizes of what the library hands over of a key: its path and its long ID.
#pragma once
#include <cstddef>

namespace keylib {

inline constexpr std::size_t kKeyPathSize = 260;  // at most 259 characters and a zero
inline constexpr std::size_t kLongIdSize = 256;
inline constexpr std::size_t kLongIdTextSize = 2 * kLongIdSize + 1;  // 512 digits and a zero

}  // namespace keylib
