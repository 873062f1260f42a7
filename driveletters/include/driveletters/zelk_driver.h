// KeyDriver over libzelk's exported functions.
#pragma once
#include "key_driver.h"

namespace driveletters {

class ZelkDriver : public KeyDriver {
 public:
  int32_t FindKeyPath(int32_t number, char* path) override;
  int32_t GetIdAndVersion(uint32_t* id, int32_t* version, const char* path) override;
  int32_t SetDiskMethod(int32_t mode, const char* path) override;
  // Asked of libzelk only when it has our diagnostics extension.
  std::string LastSearchDiagnostic(bool& permissionDenied) override;
};

}  // namespace driveletters
