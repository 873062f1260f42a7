// Who may connect: client networks in CIDR form, loopback, and the
// listen address "ADDR[:PORT]". Pure, no I/O.
#pragma once
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace lockserver {

// The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
inline constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// An IPv4 or IPv6 network; IPv4 addresses are kept as IPv4-mapped IPv6.
struct Cidr {
  uint8_t address[16] = {};
  int prefix = 0;  // bits of the 128 that must match
};

// "10.1.0.0/16", "192.168.3.7" (a /32), "fd00::/8", "::1". False when malformed
// or when host bits are set beyond the prefix.
bool ParseCidr(const std::string& text, Cidr& out);
// The peer address of an accepted connection as 16 bytes (IPv4 mapped); false
// for a family other than IPv4 or IPv6.
bool PeerBytes(const sockaddr_storage& peer, uint8_t (&bytes)[16]);
bool Matches(const Cidr& network, const uint8_t (&address)[16]);
bool IsLoopback(const uint8_t (&address)[16]);
// Whether a peer may connect: it is in the allow-list, or, without a list, on loopback.
bool PeerAllowed(const std::vector<Cidr>& allow, const uint8_t (&peer)[16]);
std::string AddressText(const sockaddr_storage& peer);
// The port of an IPv4 or IPv6 socket address, in host byte order.
uint16_t PortOf(const sockaddr_storage& address);

// "ADDR", "ADDR:PORT", "[V6ADDR]:PORT" or "[V6ADDR]"; ADDR must be numeric.
bool ParseListen(const std::string& text, uint16_t defaultPort, std::string& host,
                 uint16_t& port);

}  // namespace lockserver
