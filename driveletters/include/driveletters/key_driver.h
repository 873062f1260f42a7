// The three key operations driveflag uses. The program runs them through
// libzelk; tests run them on a simulated machine.
#pragma once
#include <cstdint>
#include <string>

#include "zelk/zelk.h"

namespace driveletters {

class KeyDriver {
 public:
  virtual ~KeyDriver() = default;
  // path: a buffer of kKeyPathSize bytes.
  virtual int32_t FindKeyPath(int32_t number, char* path) = 0;
  virtual int32_t GetIdAndVersion(uint32_t* id, int32_t* version, const char* path) = 0;
  virtual int32_t SetDiskMethod(int32_t mode, const char* path) = 0;
  // Why the last FindKeyPath passed over devices that exist: one line, empty
  // when it passed over none. permissionDenied: some device refused this user.
  virtual std::string LastSearchDiagnostic(bool& permissionDenied) {
    permissionDenied = false;
    return {};
  }
};

inline constexpr int kKeyPathSize = ZELK_KEY_PATH_SIZE;

}  // namespace driveletters
