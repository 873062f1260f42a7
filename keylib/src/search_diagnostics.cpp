#include "keylib/search_diagnostics.h"

#include <cerrno>
#include <cstring>

namespace keylib {

bool IsMissingDevice(int errorNumber) {
  return errorNumber == 0 || errorNumber == ENOENT || errorNumber == ENOTDIR;
}

PassOverReason ReasonForError(int errorNumber) {
  switch (errorNumber) {
    case EACCES:
    case EPERM: return PassOverReason::PermissionDenied;
    case EBUSY: return PassOverReason::Busy;
    case ENODEV:
    case ENXIO:
    case ENOENT: return PassOverReason::Vanished;
    default: return PassOverReason::Failed;
  }
}

const char* ReasonWords(PassOverReason reason) {
  switch (reason) {
    case PassOverReason::PermissionDenied: return "permission denied";
    case PassOverReason::Busy: return "busy";
    case PassOverReason::NotAKey: return "not a key";
    case PassOverReason::Vanished: return "vanished";
    case PassOverReason::Failed: break;
  }
  return "failed";
}

bool AnyPermissionDenied(const std::vector<SearchDiagnostic>& diagnostics) {
  for (const SearchDiagnostic& d : diagnostics)
    if (d.reason == PassOverReason::PermissionDenied) return true;
  return false;
}

namespace {

const char* kPermissionRemedy =
    "; install the udev rules 70-keytools.rules and add the user to the group keytools "
    "(then log in again)";

}  // namespace

std::string DescribeDiagnostic(const SearchDiagnostic& diagnostic) {
  const std::string& device =
      diagnostic.deviceFile.empty() ? diagnostic.keyPath : diagnostic.deviceFile;
  std::string line = "key device " + device + " passed over: " + ReasonWords(diagnostic.reason);
  if (diagnostic.errorNumber != 0) {
    line += " (errno " + std::to_string(diagnostic.errorNumber) + ": " +
            std::strerror(diagnostic.errorNumber) + ")";
  }
  if (diagnostic.reason == PassOverReason::PermissionDenied) line += kPermissionRemedy;
  return line;
}

std::string ExplainSearch(const std::vector<SearchDiagnostic>& diagnostics) {
  for (const SearchDiagnostic& d : diagnostics)
    if (d.reason == PassOverReason::PermissionDenied) return DescribeDiagnostic(d);
  return diagnostics.empty() ? std::string() : DescribeDiagnostic(diagnostics.front());
}

}  // namespace keylib
