#include "driveletters/zelk_driver.h"

#include "zelk/zelk.h"

// Bound weakly: another libzelk without it still loads, and the program
// then has no diagnostics to give.
extern "C" __attribute__((weak)) int32_t ZelkSearchDiagnostic(char* text, int32_t size);

namespace driveletters {

int32_t ZelkDriver::FindKeyPath(int32_t number, char* path) {
  return ::FindKeyPath(number, path);
}

int32_t ZelkDriver::GetIdAndVersion(uint32_t* id, int32_t* version, const char* path) {
  return ::GetIdAndVersion(id, version, path);
}

int32_t ZelkDriver::SetDiskMethod(int32_t mode, const char* path) {
  return ::SetDiskMethod(mode, path);
}

std::string ZelkDriver::LastSearchDiagnostic(bool& permissionDenied) {
  permissionDenied = false;
  if (&::ZelkSearchDiagnostic == nullptr) return {};
  char text[512] = {};
  const int32_t kind = ::ZelkSearchDiagnostic(text, static_cast<int32_t>(sizeof text));
  permissionDenied = kind == ZELK_PASSED_PERMISSION;
  return kind == ZELK_PASSED_NOTHING ? std::string() : std::string(text);
}

}  // namespace driveletters
