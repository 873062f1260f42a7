// Why a search passed over a device that exists, kept by the library so that a
// program can tell "no key" from "a key this user may not open". Recording a
// reason never changes a result code.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace keylib {

enum class PassOverReason {
  PermissionDenied,  // the system refused this user (EACCES, EPERM)
  Busy,              // another program holds the device exclusively
  NotAKey,           // it answered, but not as a key
  Vanished,          // it went away between being listed and being opened
  Failed,            // any other system error; see the error number
};

struct SearchDiagnostic {
  std::string keyPath;     // the key path form the search tried
  std::string deviceFile;  // the system's file for it, when the platform knows one
  PassOverReason reason = PassOverReason::Failed;
  int errorNumber = 0;     // the system's error number, 0 when none
};

// A search keeps at most this many reasons; the rest are dropped.
inline constexpr std::size_t kMaxSearchDiagnostics = 64;

// The reason an error number stands for. NoSuchDevice: the device is simply
// not there (ENOENT, ENOTDIR), which is no reason worth keeping.
bool IsMissingDevice(int errorNumber);
PassOverReason ReasonForError(int errorNumber);

// "permission denied", "busy", "not a key", "vanished", "failed".
const char* ReasonWords(PassOverReason reason);

// True when some device was passed over because this user may not open it.
bool AnyPermissionDenied(const std::vector<SearchDiagnostic>& diagnostics);

// One line for people and logs, naming the device, the reason, the error
// number and, for a refused permission, the remedy.
std::string DescribeDiagnostic(const SearchDiagnostic& diagnostic);

// The line that best explains a search: the first refused permission, else
// the first reason of any kind; empty when nothing was passed over.
std::string ExplainSearch(const std::vector<SearchDiagnostic>& diagnostics);

}  // namespace keylib
