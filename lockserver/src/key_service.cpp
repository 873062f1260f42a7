// Running requests against the local keys.
#include "key_service.h"

#include <algorithm>

#include "keylib/protocol.h"
#include "metrics.h"

namespace lockserver {

using keylib::remote::Request;

void FairLock::lock() {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void FairLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

KeyService::KeyService(keylib::KeyLibrary& commands, keylib::KeyLibrary& discovery, Clock clock)
    : commands_(commands), discovery_(discovery), clock_(std::move(clock)) {}

std::vector<uint8_t> KeyService::Serve(const keylib::remote::RequestHeader& header,
                                       std::span<const uint8_t> payload) {
  std::vector<uint8_t> outputs;
  int32_t result = keylib::kResultPathNotOpened;  // a key path with a zero byte never opens
  if (keylib::remote::RequestPayloadValid(header.code, payload))
    result = Run(header.code, payload, outputs);
  ServiceMetrics().CountRequest(header.code, result);
  if (result != keylib::kResultSuccess) outputs.clear();
  const auto acknowledged =
      static_cast<uint16_t>(keylib::remote::kRequestHeaderSize + payload.size());
  return keylib::remote::EncodeReply(header.code, acknowledged, result, outputs);
}

int32_t KeyService::Run(Request code, std::span<const uint8_t> payload,
                        std::vector<uint8_t>& outputs) {
  if (code == Request::LocateKey) {
    std::lock_guard search(discoveryMutex_);
    return Locate(static_cast<int32_t>(keylib::LoadLe32(payload.data())), outputs);
  }
  const std::string path(payload.begin(), payload.end());
  if (!IsKnownPath(path)) return keylib::kResultPathNotOpened;
  std::lock_guard turn(commandLock_);
  return Read(code, path, outputs);
}

int32_t KeyService::Locate(int32_t n, std::vector<uint8_t>& outputs) {
  const SearchTimer search;
  char path[keylib::kKeyPathSize] = {};
  const int32_t result = discovery_.LocateKey(n, path);
  if (result != keylib::kResultSuccess) return result;
  const std::string found(path);
  if (found.empty()) return keylib::kResultNoSuchKey;
  ServiceMetrics().CountKeyFound(discovery_.SelectRoute(path));
  std::lock_guard lock(knownMutex_);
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
    result = commands_.ReadIdVersion(id, version, path.c_str(), true);
    outputs.resize(8);
    keylib::StoreLe32(outputs.data(), id);
    keylib::StoreLe32(outputs.data() + 4, static_cast<uint32_t>(version));
  } else if (code == Request::ReadLongId) {
    outputs.resize(keylib::kLongIdSize);
    char text[keylib::kLongIdTextSize];
    result = commands_.ReadLongId(outputs.data(), text, path.c_str());
  } else if (code == Request::ReadRunTime) {
    uint32_t periods = 0, countdown = 0;
    result = commands_.ReadRunTime(periods, countdown, path.c_str());
    outputs.resize(8);
    keylib::StoreLe32(outputs.data(), periods);
    keylib::StoreLe32(outputs.data() + 4, countdown);
  }
  return result;
}

bool KeyService::Known(const std::string& path) {
  std::lock_guard lock(knownMutex_);
  return std::find(knownPaths_.begin(), knownPaths_.end(), path) != knownPaths_.end();
}

bool KeyService::IsKnownPath(const std::string& path) {
  bool fresh = false;
  {
    std::lock_guard lock(knownMutex_);
    fresh = discovered_ && clock_() - discoveredAt_ < kKnownPathLifetime;
  }
  const bool known = Known(path);
  if (known && fresh) return true;
  if (known) {
    // One reader searches again; the others go on with what was found.
    std::unique_lock search(discoveryMutex_, std::try_to_lock);
    if (!search.owns_lock()) return true;
    Rediscover();
    return Known(path);
  }
  std::lock_guard search(discoveryMutex_);
  Rediscover();
  return Known(path);
}

void KeyService::Rediscover() {
  const SearchTimer search;
  std::vector<std::string> found;
  char path[keylib::kKeyPathSize];
  for (int32_t n = 0; n < kMaxServedKeys; ++n) {
    if (discovery_.LocateKey(n, path) != keylib::kResultSuccess) break;
    found.emplace_back(path);
  }
  std::lock_guard lock(knownMutex_);
  knownPaths_ = std::move(found);
  discoveredAt_ = clock_();
  discovered_ = true;
}

std::vector<uint8_t> RefusalReply(std::span<const uint8_t> header, std::size_t acknowledged) {
  const auto code = static_cast<Request>(header.size() > 3 ? header[3] : 0);
  return keylib::remote::EncodeReply(code, static_cast<uint16_t>(acknowledged),
                                     keylib::kResultRemoteLength, {});
}

}  // namespace lockserver
