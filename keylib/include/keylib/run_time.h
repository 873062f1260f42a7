// Running-time arithmetic: pure, unsigned 32-bit, truncating division.
#pragma once
#include <cstddef>
#include <cstdint>

namespace keylib {

inline constexpr uint32_t kRunTicksPerSecond = 93750;
inline constexpr uint32_t kRunTicksPerMinute = 5625000;
inline constexpr uint32_t kRunTicksPerPeriod = 56250000;  // ten minutes
inline constexpr std::size_t kRunTimePartSize = 10;       // each text buffer, zero included

struct RunTimeParts {
  uint32_t years, months, days, hours, minutes, seconds;
};

RunTimeParts ComputeRunTime(uint32_t periods, uint32_t elapsedTicks);

// Writes the six parts as decimal texts into buffers of kRunTimePartSize bytes.
void SplitRunTime(uint32_t periods, uint32_t elapsedTicks, char* years, char* months,
                  char* days, char* hours, char* minutes, char* seconds);

}  // namespace keylib
