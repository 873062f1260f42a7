// What the key service does with one complete request: run it against the
// keys of this machine through the library (local mode, under the shared key
// lock like any program) and build the reply. No sockets here.
//
// Only the four reading requests exist; nothing that writes to a key can be
// asked for. A read names a key path, and only a path this machine's own
// discovery handed out is served: a client can't make the service send key
// commands to some other disk.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/remote_protocol.h"

namespace lockserver {

// Keys looked for when a key path is checked.
inline constexpr int32_t kMaxServedKeys = 64;
inline constexpr std::chrono::milliseconds kKnownPathLifetime{2000};

class KeyService {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit KeyService(keylib::KeyLibrary& library, Clock clock = std::chrono::steady_clock::now);

  // Serves a request whose header checked out; one request at a time reaches
  // the library. The reply acknowledges the whole request.
  std::vector<uint8_t> Serve(const keylib::remote::RequestHeader& header,
                             std::span<const uint8_t> payload);

 private:
  int32_t Run(keylib::remote::Request code, std::span<const uint8_t> payload,
              std::vector<uint8_t>& outputs);
  int32_t Locate(int32_t n, std::vector<uint8_t>& outputs);
  int32_t Read(keylib::remote::Request code, const std::string& path,
               std::vector<uint8_t>& outputs);
  bool IsKnownPath(const std::string& path);
  void Rediscover();

  std::mutex mutex_;
  keylib::KeyLibrary& library_;
  Clock clock_;
  std::vector<std::string> knownPaths_;
  std::chrono::steady_clock::time_point discoveredAt_{};
  bool discovered_ = false;
};

// The reply to a request refused at its header: only the header bytes that
// were read are acknowledged, so the client reports -2003.
std::vector<uint8_t> RefusalReply(std::span<const uint8_t> header, std::size_t acknowledged);

}  // namespace lockserver
