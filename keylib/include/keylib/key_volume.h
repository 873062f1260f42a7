// The volume geometry that marks a drive letter as a likely key: only such a
// volume is asked for its INQUIRY answer. The bytes per sector don't count.
#pragma once
#include <cstdint>

namespace keylib {

inline constexpr uint32_t kKeyTotalClusters = 63858;
inline constexpr uint32_t kKeySectorsPerCluster = 4;

}  // namespace keylib
