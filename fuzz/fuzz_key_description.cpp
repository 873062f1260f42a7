// The daemon's key description and configuration parsers on any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keysim/key_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  keysim::KeyDescription key;
  if (keysim::ParseKeyDescription(text, key, error)) (void)key.FileName();

  std::vector<keysim::KeyDescription> keys;
  if (keysim::ParseKeyConfig(text, keys, error)) keysim::CheckDistinctFiles(keys, error);
  return 0;
}
