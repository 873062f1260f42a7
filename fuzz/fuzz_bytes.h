// Helpers shared by the fuzz targets: answers drawn from the fuzz input and
// buffers that touch every byte they are given, so that AddressSanitizer sees
// any buffer the library hands out that is shorter than it claims.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace keytools_fuzz {

// Writes all count bytes: a prefix taken from the input, zeros after it.
inline void FillFromInput(FuzzedDataProvider& in, uint8_t* buffer, std::size_t count) {
  if (count == 0) return;
  std::memset(buffer, 0, count);
  const std::size_t take = in.ConsumeIntegralInRange<std::size_t>(0, count);
  const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(take);
  std::copy(bytes.begin(), bytes.end(), buffer);
}

// Reads all count bytes, as a device taking the data would.
inline uint8_t TouchAll(const uint8_t* bytes, std::size_t count) {
  uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

}  // namespace keytools_fuzz
