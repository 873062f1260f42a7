// The life of one client connection: requests and replies one at a time
// until the client closes, stays silent too long, or sends something wrong.
#pragma once
#include <chrono>
#include <string>

#include "key_service.h"
#include "stream.h"

namespace lockserver {

struct Timeouts {
  std::chrono::milliseconds idle{30000};     // for the first byte of a request
  std::chrono::milliseconds request{5000};   // for the rest of it, and for the reply
};

void ServeConnection(Stream& stream, KeyService& service, const Timeouts& timeouts,
                     const std::string& peer);

}  // namespace lockserver
