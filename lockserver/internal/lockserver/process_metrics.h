// The process's own figures as Prometheus' client libraries expose them
// (process_cpu_seconds_total, process_resident_memory_bytes, ...): from
// /proc/self/stat, the entries of /proc/self/fd and the open-files limit.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace lockserver {

// What /proc/<pid>/stat says that the figures need.
struct ProcessStat {
  uint64_t userTicks = 0, systemTicks = 0;  // CPU time, in clock ticks
  uint64_t startTicks = 0;                  // the start, in clock ticks since boot
  uint64_t virtualBytes = 0;
  uint64_t residentPages = 0;
};

// False when the text isn't a stat line that far. The command name may hold
// spaces and parentheses: the fields are counted from the last ')'. Pure.
bool ParseProcessStat(std::string_view text, ProcessStat& out);

// Each figure is absent when it couldn't be read.
struct ProcessFigures {
  std::optional<double> cpuSeconds;
  std::optional<double> startTimeSeconds;  // Unix time
  std::optional<uint64_t> virtualBytes, residentBytes;
  std::optional<uint64_t> openFds, maxFds;
};

// The figures now. Reads at most a page of /proc/self/stat; counts the
// descriptors by listing them, so its cost grows with the connections.
ProcessFigures ReadProcessFigures();

}  // namespace lockserver
