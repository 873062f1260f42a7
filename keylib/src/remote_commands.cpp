// The operations remote mode forwards: the key number or key path goes to the
// service, its result code and outputs come back.
#include <cstring>

#include "keylib/keylib.h"
#include "keylib/protocol.h"
#include "keylib/remote_client.h"

namespace keylib {
namespace {

// The key path as the request's payload; empty when it can't travel (empty,
// or longer than a key path may be).
std::span<const uint8_t> PathPayload(const char* path) {
  if (path == nullptr) return {};
  const std::size_t length = strnlen(path, kKeyPathSize);
  if (length == 0 || length > remote::kMaxKeyPathLength) return {};
  return {reinterpret_cast<const uint8_t*>(path), length};
}

}  // namespace

int32_t RemoteClient::LocateKey(int32_t n, char* path) {
  uint8_t number[4];
  StoreLe32(number, static_cast<uint32_t>(n));
  std::vector<uint8_t> reply;
  std::memset(path, 0, 4);
  const int32_t result = Exchange(remote::Request::LocateKey, number, reply);
  // A success carries 1..259 bytes, checked with the reply header.
  if (result == kResultSuccess) {
    std::memcpy(path, reply.data(), reply.size());
    path[reply.size()] = '\0';
  }
  return result;
}

int32_t RemoteClient::ReadFixed(remote::Request code, const char* path, uint8_t* out,
                                std::size_t size) {
  const auto payload = PathPayload(path);
  if (payload.empty()) return kResultPathNotOpened;
  std::vector<uint8_t> reply;
  const int32_t result = Exchange(code, payload, reply);
  if (result != kResultSuccess) return result;
  std::memcpy(out, reply.data(), size);  // the size was checked with the reply header
  return kResultSuccess;
}

int32_t RemoteClient::ReadIdVersion(uint32_t& id, int32_t& version, const char* path) {
  uint8_t data[8];
  const int32_t result = ReadFixed(remote::Request::ReadIdVersion, path, data, sizeof data);
  if (result != kResultSuccess) return result;
  id = LoadLe32(data);
  version = static_cast<int32_t>(LoadLe32(data + 4) & 0xFF);
  return kResultSuccess;
}

int32_t RemoteClient::ReadLongId(uint8_t* longId, const char* path) {
  return ReadFixed(remote::Request::ReadLongId, path, longId, kLongIdSize);
}

int32_t RemoteClient::ReadRunTime(uint32_t& periods, uint32_t& countdown, const char* path) {
  uint8_t data[8];
  const int32_t result = ReadFixed(remote::Request::ReadRunTime, path, data, sizeof data);
  if (result != kResultSuccess) return result;
  periods = LoadLe32(data);
  countdown = LoadLe32(data + 4);
  return kResultSuccess;
}

}  // namespace keylib
