// lockserver's options: the command line, the configuration file's
// settings (the same names), and the rules that decide whether a setup is
// safe to run. Pure, no I/O, apart from LoadOptions (config_file.cpp).
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lockserver/address_rules.h"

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

// Every default of the options, in one place: the options, the connection
// loops' time-outs and the usage text take them from here. The listening
// port's is the protocol's (keylib::remote::kDefaultPort).
inline constexpr const char* kLoopbackHost = "127.0.0.1";  // where to listen; a bare --metrics port's
inline constexpr uint16_t kDefaultMetricsPort = 9108;
inline constexpr int kDefaultMaxConnections = 1024;
inline constexpr int kDefaultMaxPerClient = 128;
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{30000};
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{5000};
inline constexpr std::chrono::milliseconds kDefaultStopTimeout{5000};
// /etc/keytools/lockserver.conf (the system configuration directory's).
extern const char* const kDefaultConfigFile;

struct Options {
  // Each --listen; none given: kLoopbackHost on the default port.
  std::vector<ListenAddress> listen;
  // --metrics: where the Prometheus metrics are served; none unless asked.
  std::optional<ListenAddress> metrics;
  std::vector<Cidr> allow;
  TlsFiles tls;
  bool insecurePlain = false;
  int maxConnections = kDefaultMaxConnections;
  int maxPerClient = kDefaultMaxPerClient;
  std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;        // waiting for a request
  std::chrono::milliseconds requestTimeout = kDefaultRequestTimeout;  // reading one request, writing its reply, TLS handshake
  std::chrono::milliseconds stopTimeout = kDefaultStopTimeout;        // answering the requests read once a stop begins
  // --config: the configuration file; after LoadOptions, the one it read
  // (or found missing).
  std::string configFile;
  bool help = false;
  bool version = false;
};

// The options lockserver runs with: the defaults, then the configuration
// file (--config FILE, else defaultFile, which may be missing), then the
// command line over the file. Read at start-up and again on each reload;
// with --help or --version the file is not read. false with a message in
// error ("FILE:LINE: reason" for the file); out is left as it was.
bool LoadOptions(int argc, const char* const* argv, Options& out, std::string& error,
                 const char* defaultFile = kDefaultConfigFile);

// Applies argv[1..] over out, parsed with getopt_long (--opt VALUE,
// --opt=VALUE, "--" ends the options; lockserver takes no other arguments).
// An option replaces the value out has; the first --listen or --allow
// replaces out's list, and each later one adds to it. false with a message
// in error.
bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error);

// Applies one "name = value" of the configuration file, name being a long
// option's; insecure-plain takes true or false (yes/no, on/off, 1/0).
// Empty when done, else the reason (without the file's name and line).
std::string ApplyFileSetting(std::string_view name, const char* value, Options& out);

// The rules between options, once all are in: TLS's files come together.
// Empty when they hold, else the reason.
std::string CheckCombination(const Options& options);

// The addresses to bind when systemd hands over no sockets.
std::vector<ListenAddress> ListenAddresses(const Options& options);

// Checks a listening address against the options: loopback needs nothing;
// any other address needs an allow-list and TLS (or --insecure-plain); the
// metrics beyond loopback need an allow-list.
// Empty when the setup may run, else the reason.
std::string CheckExposure(const Options& options, bool listensOnLoopbackOnly);

extern const std::string kUsage;

}  // namespace lockserver
