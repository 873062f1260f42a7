#include "zelk_driver.h"

#include "zelk/zelk.h"

namespace driveflag {

static_assert(kKeyPathSize == ZELK_KEY_PATH_SIZE);

int32_t ZelkDriver::FindKeyPath(int32_t number, char* path) {
  return ::FindKeyPath(number, path);
}

int32_t ZelkDriver::GetIdAndVersion(uint32_t* id, int32_t* version, const char* path) {
  return ::GetIdAndVersion(id, version, path);
}

int32_t ZelkDriver::SetDiskMethod(int32_t mode, const char* path) {
  return ::SetDiskMethod(mode, path);
}

}  // namespace driveflag
