// The three key operations driveflag uses. The program runs them through
// libzelk; tests run them on a simulated machine.
#pragma once
#include <cstdint>

namespace driveflag {

class KeyDriver {
 public:
  virtual ~KeyDriver() = default;
  // path: a buffer of kKeyPathSize bytes.
  virtual int32_t FindKeyPath(int32_t number, char* path) = 0;
  virtual int32_t GetIdAndVersion(uint32_t* id, int32_t* version, const char* path) = 0;
  virtual int32_t SetDiskMethod(int32_t mode, const char* path) = 0;
};

inline constexpr int kKeyPathSize = 260;

}  // namespace driveflag
