// The exported C entry points: one key library per process over the real
// Linux backend, made on first use. The library keeps per-process state, so
// calls from several threads of one process take turns; the key's own
// cross-process lock is taken inside the key library.
#include <mutex>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "zelk/key_operations.h"
#include "zelk/zelk.h"

namespace {

keylib::KeyLibrary& ProcessLibrary() {
  static keylib::LinuxPlatform platform;
  static keylib::KeyLibrary library(platform, keylib::presets::Zelk());
  return library;
}

std::mutex& CallMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

extern "C" {

int32_t FindKeyPath(int32_t number, char* path) {
  const std::lock_guard<std::mutex> turn(CallMutex());
  return zelk::FindKeyPath(ProcessLibrary(), number, path);
}

int32_t GetIdAndVersion(uint32_t* id, int32_t* version, const char* path) {
  const std::lock_guard<std::mutex> turn(CallMutex());
  return zelk::GetIdAndVersion(ProcessLibrary(), id, version, path);
}

int32_t SetDiskMethod(int32_t mode, const char* path) {
  const std::lock_guard<std::mutex> turn(CallMutex());
  return zelk::SetDiskMethod(ProcessLibrary(), mode, path);
}

int32_t ZelkSearchDiagnostic(char* text, int32_t size) {
  const std::lock_guard<std::mutex> turn(CallMutex());
  return zelk::SearchDiagnostic(ProcessLibrary(), text, size);
}

}  // extern "C"
