// Running time: ten-minute periods plus run ticks (93750 a second), shown on
// a calendar of 30-day months and 360-day years.
#include "keylib/run_time.h"

#include <cstdio>

namespace keylib {

RunTimeParts ComputeRunTime(uint32_t periods, uint32_t elapsedTicks) {
  // Unsigned 32-bit throughout: the total wraps as the key's own arithmetic does.
  const uint32_t totalMinutes = elapsedTicks / kRunTicksPerMinute + 10u * periods;
  RunTimeParts parts{};
  parts.seconds = (elapsedTicks / kRunTicksPerSecond) % 60u;
  parts.minutes = totalMinutes % 60u;
  parts.hours = (totalMinutes / 60u) % 24u;
  parts.days = (totalMinutes / 1440u) % 30u;
  parts.months = (totalMinutes / 43200u) % 12u;
  parts.years = totalMinutes / 518400u;
  return parts;
}

void SplitRunTime(uint32_t periods, uint32_t elapsedTicks, char* years, char* months,
                  char* days, char* hours, char* minutes, char* seconds) {
  const RunTimeParts p = ComputeRunTime(periods, elapsedTicks);
  std::snprintf(years, kRunTimePartSize, "%u", p.years);
  std::snprintf(months, kRunTimePartSize, "%u", p.months);
  std::snprintf(days, kRunTimePartSize, "%u", p.days);
  std::snprintf(hours, kRunTimePartSize, "%u", p.hours);
  std::snprintf(minutes, kRunTimePartSize, "%u", p.minutes);
  std::snprintf(seconds, kRunTimePartSize, "%u", p.seconds);
}

}  // namespace keylib
