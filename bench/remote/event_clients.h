// Many clients on kept connections, driven by one thread with epoll: each
// sends its request, waits for the whole reply, and sends again. A thread
// per client costs the shared cores more the more clients there are (their
// switches and caches), which a server on its own machine would not pay;
// here the load's cost a request stays the same at every level, so the
// levels compare the server and not the benchmark's own threads.
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench_channel.h"

namespace bench {

struct Load {
  std::vector<double> latencies;  // microseconds, one for each reply
  int failures = 0;
};

using Succeeded = bool (*)(const std::vector<uint8_t>& reply);

// channels are open (any handshake made; one that isn't is left out);
// channel c sends requests[c % requests.size()] and takes replies of
// replySize bytes until `end`. A reply that isn't `succeeded` is a failure;
// so is a connection that fails, which is left out from then on.
Load DriveKeptConnections(std::vector<Channel>& channels, const std::vector<std::vector<uint8_t>>& requests,
                          std::size_t replySize, std::chrono::steady_clock::time_point end,
                          Succeeded succeeded);

}  // namespace bench
