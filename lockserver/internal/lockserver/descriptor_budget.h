// Whether the open-files limit carries --max-connections. Pure.
#pragma once
#include <cstdint>
#include <string>

namespace lockserver {

// Descriptors besides one a connection: standard streams, the stop signal,
// the listening sockets (systemd may pass several), the key libraries'
// device files, the peer-owner look-up, a scrape's reads of /proc, a
// refused connection accepted only to be closed, connections closed to make
// room that are still going, and each connection loop's epoll and wake-up
// descriptors.
inline constexpr uint64_t kDescriptorsBesideConnections = 128;

// Empty when limit (RLIMIT_NOFILE) carries maxConnections, else the reason.
std::string DescriptorShortfall(int maxConnections, uint64_t limit);

}  // namespace lockserver
