// Parsing and matching client networks and listen addresses.
#include "lockserver/address_rules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "keylib/ascii.h"
#include "keylib/host_port.h"

namespace lockserver {
namespace {

// Parses a numeric address into 16 bytes; bits is 32 for IPv4, 128 for IPv6.
bool ParseAddress(const std::string& text, uint8_t (&bytes)[16], int& bits) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memcpy(bytes, kMappedPrefix, 12);
    std::memcpy(bytes + 12, &v4, 4);
    bits = 32;
    return true;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  std::memcpy(bytes, &v6, 16);
  bits = 128;
  return true;
}

bool ParsePrefix(const std::string& text, int maxBits, int& prefix) {
  return keylib::ParseWholeNumber(text, prefix, {.low = 0, .high = maxBits, .mostDigits = 3});
}

// Compares whole bytes first, then the leading bits of the next one. At 128 bits rest is 0, and
// the early return keeps a[16] from being read.
bool PrefixEqual(const uint8_t* a, const uint8_t* b, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(a, b, static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  // With bits 108, whole is 13 and rest 4: the mask 0xF0 compares the top half of byte 13.
  const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool ParseCidr(const std::string& text, Cidr& out) {
  const auto slash = text.find('/');
  Cidr parsed;
  int bits = 0;
  // Without a slash, find gives npos and substr takes the whole text; the prefix then stays at the
  // full address width.
  if (!ParseAddress(text.substr(0, slash), parsed.address, bits)) return false;
  int prefix = bits;
  if (slash != std::string::npos && !ParsePrefix(text.substr(slash + 1), bits, prefix))
    return false;
  // An IPv4 prefix counts after the 96 mapped bits: /16 becomes 16 + 96 = 112, while an IPv6
  // prefix is unchanged.
  parsed.prefix = prefix + (128 - bits);
  // Host bits set beyond the prefix are most likely a typing error: refuse.
  uint8_t masked[16];
  std::memcpy(masked, parsed.address, 16);
  for (int bit = parsed.prefix; bit < 128; ++bit)
    masked[bit / 8] = static_cast<uint8_t>(masked[bit / 8] & ~(0x80 >> (bit % 8)));
  if (std::memcmp(masked, parsed.address, 16) != 0) return false;
  out = parsed;
  return true;
}

bool PeerBytes(const sockaddr_storage& peer, uint8_t (&bytes)[16]) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    std::memcpy(bytes, kMappedPrefix, 12);
    std::memcpy(bytes + 12, &v4.sin_addr, 4);
    return true;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    std::memcpy(bytes, &v6.sin6_addr, 16);
    return true;
  }
  return false;
}

bool Matches(const Cidr& network, const uint8_t (&address)[16]) {
  return PrefixEqual(network.address, address, network.prefix);
}

bool IsLoopback(const uint8_t (&address)[16]) {
  static const uint8_t v6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(address, v6Loopback, 16) == 0) return true;
  return std::memcmp(address, kMappedPrefix, 12) == 0 && address[12] == 127;
}

// A non-empty list replaces the loopback default, so loopback peers then need an entry that covers
// them.
bool PeerAllowed(const std::vector<Cidr>& allow, const uint8_t (&peer)[16]) {
  if (allow.empty()) return IsLoopback(peer);
  for (const Cidr& network : allow)
    if (Matches(network, peer)) return true;
  return false;
}

uint16_t PortOf(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::string AddressText(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
  else if (peer.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text,
                sizeof text);
  return text;
}

bool ParseListen(const std::string& text, uint16_t defaultPort, std::string& host,
                 uint16_t& port) {
  std::string address;
  uint16_t parsedPort = 0;
  uint8_t bytes[16];
  int bits = 0;
  if (!keylib::ParseHostPort(text, address, parsedPort, {.defaultPort = defaultPort, .bareIpv6 = true}) ||
      !ParseAddress(address, bytes, bits))
    return false;
  host = address;
  port = parsedPort;
  return true;
}

}  // namespace lockserver
