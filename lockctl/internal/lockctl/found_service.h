// A key service found over DNS-SD, and its text and JSON forms. Pure: no I/O.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lockctl {

enum class TlsMode { Unknown, None, Required };

struct FoundService {
  std::string name;           // the instance name, "lockserver on HOST"
  std::string host;           // the host name it gave, "HOST.local"
  std::string address;        // numeric; a link-local IPv6 one with "%INTERFACE"
  uint16_t port = 0;
  TlsMode tls = TlsMode::Unknown;  // TXT tls=required|none
  int proto = 0;              // TXT proto: the wire format's version; 0 when not given
};

// Takes tls= and proto= from the TXT records ("key=value"; keys in any case).
void ApplyTxt(const std::vector<std::string>& records, FoundService& service);
// The service as --remote takes it: "ADDRESS:PORT", an IPv6 address in brackets.
std::string RemoteText(const FoundService& service);
// Sorted by name, IPv4 before IPv6, then by address and port; each name,
// address and port once.
void SortUnique(std::vector<FoundService>& services);

// "10.0.0.5:4770  tls=required  proto=1  lockserver on a (a.local)"
std::string ServiceLine(const FoundService& service);
std::string ServiceJson(const FoundService& service);

}  // namespace lockctl
