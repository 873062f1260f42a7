#include "keylib/host_port.h"

#include "keylib/ascii.h"

namespace keylib {

bool ParsePort(std::string_view text, uint16_t& port, std::size_t mostDigits) {
  return ParseWholeNumber(text, port, {.low = 1, .mostDigits = mostDigits});
}

bool ParseHostPort(std::string_view text, std::string& host, uint16_t& port, HostPortForm form) {
  std::string_view name = text;
  std::string_view portText;
  bool portGiven = false;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    name = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    portGiven = !rest.empty();
    if (portGiven) portText = rest.substr(1);
  } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    const bool oneColon = text.find(':', colon + 1) == std::string_view::npos;
    if (!oneColon && !form.bareIpv6) return false;
    if (oneColon) {
      name = text.substr(0, colon);
      portText = text.substr(colon + 1);
      portGiven = true;
    }
  }
  uint16_t parsedPort = form.defaultPort;
  if (name.empty() || (portGiven && !ParsePort(portText, parsedPort, form.mostPortDigits))) return false;
  host = name;
  port = parsedPort;
  return true;
}

}  // namespace keylib
