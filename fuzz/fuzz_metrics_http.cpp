// lockserver's metrics responder reading what a scraper sends, arriving in
// pieces: it answers only once a request head is complete or too large, and
// every answer is a whole HTTP/1.1 reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lockserver/metrics_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;  // how much each recv brings
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string received;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    received.append(input.substr(at, piece));
    const std::string reply = lockserver::ScrapeReply(received, [] { return std::string("m 1\n"); });
    const bool headComplete = received.find("\r\n\r\n") != std::string::npos;
    const bool tooLarge = received.size() >= lockserver::kMaxScrapeRequest;
    if (reply.empty() != !(headComplete || tooLarge)) std::abort();
    if (!reply.empty()) {
      if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.find("\r\n\r\n") == std::string::npos) std::abort();
      break;
    }
  }
  return 0;
}
