// Platform family, time, error texts and records.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "keylib/diagnostics.h"
#include "keylib/linux/linux_internal.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/linux/posix_io.h"
#include "keylib/linux/regular_file.h"

namespace keylib {

namespace {

// strerror_r comes in a GNU and an XSI flavour; accept either.
[[maybe_unused]] const char* ErrorTextOf(int rc, const char* buffer) { return rc == 0 ? buffer : ""; }
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) { return text; }

// How long an append waits for another process's append to end: a holder
// that keeps the log locked longer (stopped, or hostile) costs the record,
// never the caller's time.
constexpr std::chrono::milliseconds kRecordLockWait{1000};

}  // namespace

PlatformFamily LinuxPlatform::Family() { return PlatformFamily::Nt; }

LocalTime LinuxPlatform::Now() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (::localtime_r(&now, &parts) == nullptr) return {};
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::string LinuxPlatform::ErrorText(uint32_t errorNumber) {
  if (errorNumber > INT_MAX) return {};
  char buffer[256] = {};
  std::string text = ErrorTextOf(::strerror_r(static_cast<int>(errorNumber), buffer, sizeof buffer), buffer);
  if (text.rfind("Unknown error", 0) == 0) return {};
  return text;
}

bool LinuxPlatform::AppendRecord(const char* fileName, std::span<const uint8_t> record,
                                 std::span<const uint8_t> lineEnd) {
  // The log lives in the current directory: a link, FIFO or device planted
  // there under its name loses the record instead of redirecting or blocking it.
  const FileDescriptor file(OpenRegularFile(fileName, O_WRONLY | O_APPEND | O_CREAT, 0644));
  if (!file.valid()) return false;
  if (linuxos::LockWithin(file.get(), kRecordLockWait) != linuxos::FileLockOutcome::Locked) {
    ReportDiagnostic(std::string("error log ") + fileName +
                     ": locked by another process; a record was dropped");
    return false;
  }
  if (WriteAll(file.get(), record)) WriteAll(file.get(), lineEnd);
  ::flock(file.get(), LOCK_UN);
  return true;
}

}  // namespace keylib
