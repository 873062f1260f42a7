// The exported C entry points: one key library per process over the real
// Linux backend, made on first use.
#include "keylib/keylib.h"
#include "keylib/linux_platform.h"
#include "zelk/key_operations.h"
#include "zelk/zelk.h"

namespace {

keylib::KeyLibrary& ProcessLibrary() {
  static keylib::LinuxPlatform platform;
  static keylib::KeyLibrary library(platform, keylib::Settings::ForLockinfo());
  return library;
}

}  // namespace

extern "C" {

int32_t FindKeyPath(int32_t number, char* path) {
  return zelk::FindKeyPath(ProcessLibrary(), number, path);
}

int32_t GetIdAndVersion(uint32_t* id, int32_t* version, const char* path) {
  return zelk::GetIdAndVersion(ProcessLibrary(), id, version, path);
}

int32_t SetDiskMethod(int32_t mode, const char* path) {
  return zelk::SetDiskMethod(ProcessLibrary(), mode, path);
}

}  // extern "C"
