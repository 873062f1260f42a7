// lockserver's command line, and the rules that decide whether a setup is
// safe to run. Pure, no I/O.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "address_rules.h"

namespace lockserver {

struct TlsFiles {
  std::string certificate;  // this end's certificate chain (PEM)
  std::string privateKey;   // its key (PEM)
  std::string peerCa;       // the CA that signs the other end's certificates (PEM)
  bool complete() const {
    return !certificate.empty() && !privateKey.empty() && !peerCa.empty();
  }
  bool any() const { return !certificate.empty() || !privateKey.empty() || !peerCa.empty(); }
};

struct ListenAddress {
  std::string host;  // numeric
  uint16_t port = 0;
};

inline constexpr uint16_t kDefaultMetricsPort = 9108;

struct Options {
  // Each --listen; none given: 127.0.0.1 on the default port.
  std::vector<ListenAddress> listen;
  // --metrics: where the Prometheus metrics are served; none unless asked.
  std::optional<ListenAddress> metrics;
  std::vector<Cidr> allow;
  TlsFiles tls;
  bool insecurePlain = false;
  int maxConnections = 1024;
  int maxPerClient = 128;
  std::chrono::milliseconds idleTimeout{30000};    // waiting for a request
  std::chrono::milliseconds requestTimeout{5000};  // reading one request, writing its reply, TLS handshake
  bool help = false;
  bool version = false;
};

// Parses argv[1..] with getopt_long (--opt VALUE, --opt=VALUE, "--" ends the
// options; lockserver takes no other arguments); false with a message in
// error.
bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error);

// The addresses to bind when systemd hands over no sockets.
std::vector<ListenAddress> ListenAddresses(const Options& options);

// Checks a listening address against the options: loopback needs nothing;
// any other address needs an allow-list and TLS (or --insecure-plain); the
// metrics beyond loopback need an allow-list.
// Empty when the setup may run, else the reason.
std::string CheckExposure(const Options& options, bool listensOnLoopbackOnly);

extern const char* const kUsage;

}  // namespace lockserver
