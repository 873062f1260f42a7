// The metrics' HTTP/1.x responder: GET /metrics only, one request per
// connection, a bounded request, a deadline per scrape and a few scrapers at
// once, in a thread of its own that shares nothing with the key service but
// its atomic counters, so a scraper can never stall it.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "address_rules.h"

namespace lockserver {

inline constexpr std::size_t kMaxScrapeRequest = 4096;
inline constexpr std::size_t kMaxScrapers = 4;
inline constexpr std::chrono::milliseconds kScrapeDeadline{5000};

// The reply to what a scraper sent so far: empty while its request head is
// incomplete and still within kMaxScrapeRequest. body makes the metrics.
// Pure.
std::string ScrapeReply(std::string_view received, const std::function<std::string()>& body);

// Serves the listening socket in a detached thread until the process ends;
// scrapers are admitted by the same rule as clients (allow). False with the
// reason when no thread could start.
bool StartMetricsServer(int listener, const std::vector<Cidr>& allow, std::string& error);

}  // namespace lockserver
