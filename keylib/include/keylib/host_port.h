// A key service's address as the remote programs write it: "HOST[:PORT]",
// an IPv6 address in brackets when it names a port ("[::1]:4770").
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keylib {

// A port number, 1 to 65535, in at most mostDigits decimal digits.
bool ParsePort(std::string_view text, uint16_t& port, std::size_t mostDigits = 5);

struct HostPortForm {
  uint16_t defaultPort = 0;  // the port of a text that names none
  // Without brackets, a text of more than one colon is all host, a bare IPv6
  // address (which can't name a port); else such a text is refused.
  bool bareIpv6 = false;
  std::size_t mostPortDigits = 5;
};

// "HOST", "HOST:PORT", "[HOST]" or "[HOST]:PORT": the host without its
// brackets, never empty, and the port. false for a bracket not closed,
// anything but ":PORT" after it, a colon without a port or a bad port;
// host and port are set only on success.
bool ParseHostPort(std::string_view text, std::string& host, uint16_t& port, HostPortForm form = {});

}  // namespace keylib
