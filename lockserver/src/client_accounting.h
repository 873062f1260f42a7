// Who a connection counts against, and which connection makes room when the
// service is full. Counted is what one user or one host can't multiply: a
// local user by the owner of its socket, a remote IPv6 host by its /64.
// Pure, no I/O.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lockserver {

// The client of a peer address (16 bytes, IPv4 mapped): on loopback the
// user owning the connecting socket ("uid 1000"), or "loopback" as one
// client when that is unknown; an IPv4 address as itself (mapped or not);
// an IPv6 address by its first 64 bits ("2001:db8:0:1::/64").
std::string ClientOf(const uint8_t (&address)[16], std::optional<uint32_t> loopbackOwner);

// A connection as the choice of whom to close sees it.
struct Held {
  std::string_view client;
  // Waiting for a request or reading one. A request being served is never cut off.
  bool closable = false;
  std::chrono::steady_clock::time_point since;  // when it began to wait or to read
};

struct Admission {
  bool admit = false;
  std::optional<std::size_t> close;  // the connection in held to close to make room
  const char* refusal = "";          // why not, when not admitted
};

// Whether a newcomer's connection may join the held ones. A client at its own
// limit makes room by its own longest-waiting connection; when the service
// is full, a client holding more than the newcomer would gives up its
// longest-waiting one (the biggest holder first), so a new client always
// finds room while some client holds more than one.
Admission Admit(std::span<const Held> held, std::string_view newcomer, int maxConnections,
                int maxPerClient);

}  // namespace lockserver
