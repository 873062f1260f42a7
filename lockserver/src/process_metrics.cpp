// Reading the process's figures.
#include "lockserver/process_metrics.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "keylib/ascii.h"
#include "keylib/linux/posix_io.h"

namespace lockserver {
namespace {

// Numbers of the fields used (1-based, as proc(5) numbers them).
constexpr int kUserTime = 14, kSystemTime = 15, kStartTime = 22, kVirtualSize = 23, kResident = 24;

bool ReadStat(ProcessStat& stat) {
  const keylib::FileDescriptor fd(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  std::array<char, 4096> text;
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t got = keylib::RetryInterrupted(
        [&] { return ::read(fd.get(), text.data() + size, text.size() - size); });
    if (got < 0) return false;
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  return ParseProcessStat(std::string_view(text.data(), size), stat);
}

// The wall-clock time of the boot the stat's ticks count from. Taken once:
// the two clocks can't be read at the same instant, and the start time
// must not wobble from one scrape to the next.
double BootTime() {
  static const double bootTime = [] {
    timespec now{}, sinceBoot{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    return static_cast<double>(now.tv_sec - sinceBoot.tv_sec) +
           static_cast<double>(now.tv_nsec - sinceBoot.tv_nsec) / 1e9;
  }();
  return bootTime;
}

// The listing's own descriptor included, as the client libraries count.
std::optional<uint64_t> OpenDescriptors() {
  std::error_code error;
  uint64_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return error ? std::nullopt : std::optional(count);
}

}  // namespace

bool ParseProcessStat(std::string_view text, ProcessStat& out) {
  const auto nameEnd = text.rfind(')');
  if (nameEnd == std::string_view::npos) return false;
  std::array<uint64_t*, kResident + 1> wanted{};
  wanted[kUserTime] = &out.userTicks;
  wanted[kSystemTime] = &out.systemTicks;
  wanted[kStartTime] = &out.startTicks;
  wanted[kVirtualSize] = &out.virtualBytes;
  wanted[kResident] = &out.residentPages;
  const char* p = text.data() + nameEnd + 1;
  const char* const end = text.data() + text.size();
  for (int field = 3; field <= kResident; ++field) {  // field 2 is the name
    if (p == end || *p != ' ') return false;
    const char* const start = ++p;
    while (p != end && *p != ' ' && *p != '\n') ++p;
    if (wanted[field] == nullptr) {
      if (p == start) return false;
      continue;
    }
    if (!keylib::ParseWholeNumber(std::string_view(start, static_cast<std::size_t>(p - start)), *wanted[field]))
      return false;
  }
  return true;
}

ProcessFigures ReadProcessFigures() {
  ProcessFigures figures;
  const long ticks = ::sysconf(_SC_CLK_TCK), page = ::sysconf(_SC_PAGESIZE);
  if (ProcessStat stat; ticks > 0 && page > 0 && ReadStat(stat)) {
    const auto seconds = [&](uint64_t n) { return static_cast<double>(n) / static_cast<double>(ticks); };
    figures.cpuSeconds = seconds(stat.userTicks + stat.systemTicks);
    figures.startTimeSeconds = BootTime() + seconds(stat.startTicks);
    figures.virtualBytes = stat.virtualBytes;
    figures.residentBytes = stat.residentPages * static_cast<uint64_t>(page);
  }
  figures.openFds = OpenDescriptors();
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0) figures.maxFds = limit.rlim_cur;
  return figures;
}

}  // namespace lockserver
