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

// Who holds the other end of a loopback connection, as the kernel tells it.
struct LoopbackOwner {
  enum class Kind : uint8_t {
    Unknown,  // the kernel couldn't be asked, or didn't answer
    Nobody,   // the peer's process has let go of its socket (closed it)
    User,
  };
  Kind kind = Kind::Unknown;
  uint32_t uid = 0;  // for User

  constexpr LoopbackOwner(std::nullopt_t = std::nullopt) {}
  static constexpr LoopbackOwner Nobody() { return LoopbackOwner(Kind::Nobody, 0); }
  static constexpr LoopbackOwner User(uint32_t uid) { return LoopbackOwner(Kind::User, uid); }
  bool operator==(const LoopbackOwner&) const = default;

 private:
  constexpr LoopbackOwner(Kind k, uint32_t u) : kind(k), uid(u) {}
};

// The client of a peer address (16 bytes, IPv4 mapped): on loopback the
// user owning the connecting socket ("uid 1000"), "loopback (no owner)" for
// sockets their process has closed, or "loopback" as one client when the
// owner is unknown; an IPv4 address as itself (mapped or not); an IPv6
// address by its first 64 bits ("2001:db8:0:1::/64"). A closed socket's
// connection is dead on arrival: it counts against no user, and not with
// the unknown ones, whose connections may be live.
std::string ClientOf(const uint8_t (&address)[16], LoopbackOwner loopbackOwner);

// A connection as the choice of whom to close sees it.
struct Held {
  std::string_view client;
  // Waiting for a request or reading one. A request being served is never cut off.
  bool closable = false;
  std::chrono::steady_clock::time_point since;  // when it began to wait or to read
};

// Why a connection is closed at once. The service gives no Other now; the
// metrics keep its series.
enum class RefusalReason { NotAllowed, TooMany, TooManyFromClient, Other, kCount };

// The reason as the log line says it.
const char* RefusalText(RefusalReason reason);

struct Admission {
  bool admit = false;
  std::optional<std::size_t> close;  // the connection in held to close to make room
  RefusalReason refusal = RefusalReason::Other;  // why not, when not admitted
};

// Whether a newcomer's connection may join the held ones. A client at its own
// limit makes room by its own longest-waiting connection; when the service
// is full, a client holding more than the newcomer would gives up its
// longest-waiting one (the biggest holder first), so a new client always
// finds room while some client holds more than one.
Admission Admit(std::span<const Held> held, std::string_view newcomer, int maxConnections,
                int maxPerClient);

}  // namespace lockserver
