// Running requests against the local keys.
#include "key_service.h"

#include <algorithm>

#include "keylib/protocol.h"

namespace lockserver {

using keylib::remote::Request;

KeyService::KeyService(keylib::KeyLibrary& library, Clock clock)
    : library_(library), clock_(std::move(clock)) {}

std::vector<uint8_t> KeyService::Serve(const keylib::remote::RequestHeader& header,
                                       std::span<const uint8_t> payload) {
  std::vector<uint8_t> outputs;
  int32_t result = keylib::kResultPathNotOpened;  // a key path with a zero byte never opens
  if (keylib::remote::RequestPayloadValid(header.code, payload)) {
    std::lock_guard lock(mutex_);
    result = Run(header.code, payload, outputs);
  }
  if (result != keylib::kResultSuccess) outputs.clear();
  const auto acknowledged =
      static_cast<uint16_t>(keylib::remote::kRequestHeaderSize + payload.size());
  return keylib::remote::EncodeReply(header.code, acknowledged, result, outputs);
}

int32_t KeyService::Run(Request code, std::span<const uint8_t> payload,
                        std::vector<uint8_t>& outputs) {
  if (code == Request::LocateKey)
    return Locate(static_cast<int32_t>(keylib::LoadLe32(payload.data())), outputs);
  const std::string path(payload.begin(), payload.end());
  if (!IsKnownPath(path)) return keylib::kResultPathNotOpened;
  return Read(code, path, outputs);
}

int32_t KeyService::Locate(int32_t n, std::vector<uint8_t>& outputs) {
  char path[keylib::kKeyPathSize] = {};
  const int32_t result = library_.LocateKey(n, path);
  if (result != keylib::kResultSuccess) return result;
  const std::string found(path);
  if (found.empty()) return keylib::kResultNoSuchKey;
  if (std::find(knownPaths_.begin(), knownPaths_.end(), found) == knownPaths_.end())
    knownPaths_.push_back(found);
  outputs.assign(found.begin(), found.end());
  return result;
}

int32_t KeyService::Read(Request code, const std::string& path, std::vector<uint8_t>& outputs) {
  int32_t result = keylib::kResultNotConfirmed;
  if (code == Request::ReadIdVersion) {
    uint32_t id = 0;
    int32_t version = 0;
    result = library_.ReadIdVersion(id, version, path.c_str(), true);
    outputs.resize(8);
    keylib::StoreLe32(outputs.data(), id);
    keylib::StoreLe32(outputs.data() + 4, static_cast<uint32_t>(version));
  } else if (code == Request::ReadLongId) {
    outputs.resize(keylib::kLongIdSize);
    char text[keylib::kLongIdTextSize];
    result = library_.ReadLongId(outputs.data(), text, path.c_str());
  } else if (code == Request::ReadRunTime) {
    uint32_t periods = 0, countdown = 0;
    result = library_.ReadRunTime(periods, countdown, path.c_str());
    outputs.resize(8);
    keylib::StoreLe32(outputs.data(), periods);
    keylib::StoreLe32(outputs.data() + 4, countdown);
  }
  return result;
}

// Paths found by a discovery stay good for a short while; a path not among
// them (or after that while) costs one fresh discovery.
bool KeyService::IsKnownPath(const std::string& path) {
  const bool fresh = discovered_ && clock_() - discoveredAt_ < kKnownPathLifetime;
  auto known = [&] {
    return std::find(knownPaths_.begin(), knownPaths_.end(), path) != knownPaths_.end();
  };
  if (fresh && known()) return true;
  Rediscover();
  return known();
}

void KeyService::Rediscover() {
  knownPaths_.clear();
  char path[keylib::kKeyPathSize];
  for (int32_t n = 0; n < kMaxServedKeys; ++n) {
    if (library_.LocateKey(n, path) != keylib::kResultSuccess) break;
    knownPaths_.emplace_back(path);
  }
  discoveredAt_ = clock_();
  discovered_ = true;
}

std::vector<uint8_t> RefusalReply(std::span<const uint8_t> header, std::size_t acknowledged) {
  const auto code = static_cast<Request>(header.size() > 3 ? header[3] : 0);
  return keylib::remote::EncodeReply(code, static_cast<uint16_t>(acknowledged),
                                     keylib::kResultRemoteLength, {});
}

}  // namespace lockserver
