// Parsing lockserver's command line.
#include "lockserver/options.h"

#include <getopt.h>

#include <cstring>
#include <string>
#include <utility>

#include "keylib/ascii.h"
#include "keylib/remote_protocol.h"

namespace lockserver {

const char* const kDefaultConfigFile = KEYTOOLS_LOCKSERVER_CONFIG;

namespace {

std::string Number(int value) { return std::to_string(value); }
std::string Number(std::chrono::milliseconds value) { return std::to_string(value.count()); }

}  // namespace

// With the defaults' own values, so that the help can't tell others.
const std::string kUsage = std::string(
    "Usage: lockserver [OPTION]...\n"
    "Serves the keys of this machine to the key library's remote mode.\n"
    "\n"
    "  --config FILE          read the options from FILE first\n"
    "  --listen ADDR[:PORT]   listen on this numeric address (repeatable)\n"
    "  --allow CIDR           admit clients from this network (repeatable)\n"
    "  --tls-cert FILE        speak TLS 1.3 with this certificate chain (PEM)\n"
    "  --tls-key FILE         the certificate's private key (PEM)\n"
    "  --tls-client-ca FILE   admit only clients with a certificate from this CA\n"
    "  --insecure-plain       allow plain TCP beyond loopback\n") +
    "  --max-connections N    connections at once (default " + Number(kDefaultMaxConnections) + ")\n" +
    "  --max-per-client N     connections at once from one client (default " + Number(kDefaultMaxPerClient) + ")\n" +
    "  --idle-timeout MS      close a connection idle this long (default " + Number(kDefaultIdleTimeout) + ")\n" +
    "  --request-timeout MS   time per request, reply, handshake (default " + Number(kDefaultRequestTimeout) + ")\n" +
    "  --stop-timeout MS      time to answer the requests read when stopping (" + Number(kDefaultStopTimeout) + ")\n" +
    "  --metrics [ADDR:]PORT  serve Prometheus metrics (a port alone: on loopback)\n"
    "  -h, --help             print this help and exit\n"
    "  -V, --version          print the version and exit\n"
    "\n"
    "Default: " + kLoopbackHost + ":" + Number(keylib::remote::kDefaultPort) +
    ", loopback clients only, plain TCP. The configuration\n"
    "file takes the same options as \"name = value\" lines, and the command line\n"
    "overrides it. Started by systemd, it takes the sockets it is given.\n"
    "Configuration file: " KEYTOOLS_LOCKSERVER_CONFIG "\n"
    "See lockserver(8) and lockserver.conf(5).\n";

namespace {

enum OptionId {
  kListen = 256, kAllow, kTlsCert, kTlsKey, kTlsClientCa, kInsecurePlain, kMaxConnections,
  kMaxPerClient, kIdleTimeout, kRequestTimeout, kStopTimeout, kMetrics, kConfig,
};

const option kLongOptions[] = {
    {"listen", required_argument, nullptr, kListen},
    {"allow", required_argument, nullptr, kAllow},
    {"tls-cert", required_argument, nullptr, kTlsCert},
    {"tls-key", required_argument, nullptr, kTlsKey},
    {"tls-client-ca", required_argument, nullptr, kTlsClientCa},
    {"insecure-plain", no_argument, nullptr, kInsecurePlain},
    {"max-connections", required_argument, nullptr, kMaxConnections},
    {"max-per-client", required_argument, nullptr, kMaxPerClient},
    {"idle-timeout", required_argument, nullptr, kIdleTimeout},
    {"request-timeout", required_argument, nullptr, kRequestTimeout},
    {"stop-timeout", required_argument, nullptr, kStopTimeout},
    {"metrics", required_argument, nullptr, kMetrics},
    {"config", required_argument, nullptr, kConfig},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr int kMostConnections = 100000;

bool ParseCount(const char* text, int low, int high, int& out) {
  return text != nullptr && keylib::ParseWholeNumber(text, out, {.low = low, .high = high, .mostDigits = 9});
}

// From 1 ms to one hour (3600000); 0 is refused, so it can't be used to mean "no timeout".
bool ParseMilliseconds(const char* text, std::chrono::milliseconds& out) {
  int value = 0;
  if (!ParseCount(text, 1, 3600 * 1000, value)) return false;
  out = std::chrono::milliseconds(value);
  return true;
}

bool ParseAddress(const char* text, uint16_t defaultPort, ListenAddress& out) {
  return ParseListen(text, defaultPort, out.host, out.port);
}

// "[ADDR:]PORT" or "ADDR": a bare port is on loopback.
bool ParseMetrics(const char* text, std::optional<ListenAddress>& out) {
  ListenAddress address;
  int port = 0;
  if (ParseCount(text, 1, 65535, port)) {
    address = {kLoopbackHost, static_cast<uint16_t>(port)};
  } else if (!ParseAddress(text, kDefaultMetricsPort, address)) {
    return false;
  }
  out = address;
  return true;
}

bool ParseBool(const char* text, bool& out) {
  for (const char* yes : {"true", "yes", "on", "1"})
    if (std::strcmp(text, yes) == 0) return (out = true), true;
  for (const char* no : {"false", "no", "off", "0"})
    if (std::strcmp(text, no) == 0) return (out = false), true;
  return false;
}

bool ParsePath(const char* text, std::string& out) {
  if (*text == '\0') return false;
  out = text;
  return true;
}

// Applies one option; false when its value is bad. The flags have no value
// on the command line and a true or false in the file.
bool Apply(int id, const char* value, Options& out) {
  switch (id) {
    case kListen: {
      ListenAddress address;
      if (!ParseAddress(value, keylib::remote::kDefaultPort, address)) return false;
      out.listen.push_back(address);
      return true;
    }
    case kAllow: {
      Cidr network;
      if (!ParseCidr(value, network)) return false;
      out.allow.push_back(network);
      return true;
    }
    case kTlsCert: return ParsePath(value, out.tls.certificate);
    case kTlsKey: return ParsePath(value, out.tls.privateKey);
    case kTlsClientCa: return ParsePath(value, out.tls.peerCa);
    case kConfig: return ParsePath(value, out.configFile);
    case kInsecurePlain: return value ? ParseBool(value, out.insecurePlain) : (out.insecurePlain = true);
    case kMaxConnections: return ParseCount(value, 1, kMostConnections, out.maxConnections);
    case kMaxPerClient: return ParseCount(value, 1, kMostConnections, out.maxPerClient);
    case kIdleTimeout: return ParseMilliseconds(value, out.idleTimeout);
    case kRequestTimeout: return ParseMilliseconds(value, out.requestTimeout);
    case kStopTimeout: return ParseMilliseconds(value, out.stopTimeout);
    case kMetrics: return ParseMetrics(value, out.metrics);
    case 'h': return (out.help = true), true;
    case 'V': return (out.version = true), true;
    default: return false;
  }
}

// Finds the long name by id, so a message names the option in full even when it was typed as an
// abbreviation, which getopt_long accepts.
const char* OptionName(int id) {
  for (const option& o : kLongOptions)
    if (o.val == id) return o.name;
  return "?";
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error) {
  // getopt_long keeps its place in globals: start afresh, report nothing
  // itself, and stop at the first argument that is not an option.
  optind = 0;
  opterr = 0;
  char* const* args = const_cast<char* const*>(argv);
  bool listenReplaced = false, allowReplaced = false;
  for (int id; (id = getopt_long(argc, args, "+:hV", kLongOptions, nullptr)) != -1;) {
    const char* word = argv[optind - 1];
    if (id == '?') return (error = std::string("unknown option: ") + word), false;
    if (id == ':') return (error = std::string(word) + " needs a value"), false;
    // The command line's list replaces the one it is applied over.
    if (id == kListen && !std::exchange(listenReplaced, true)) out.listen.clear();
    if (id == kAllow && !std::exchange(allowReplaced, true)) out.allow.clear();
    if (!Apply(id, optarg, out))
      return (error = std::string("bad value for --") + OptionName(id) + ": " + optarg), false;
  }
  if (optind < argc) return (error = std::string("unexpected argument: ") + argv[optind]), false;
  return true;
}

std::string ApplyFileSetting(std::string_view name, const char* value, Options& out) {
  for (const option& o : kLongOptions) {
    if (o.name == nullptr || name != o.name) continue;
    if (o.val == 'h' || o.val == 'V' || o.val == kConfig)
      return std::string(name) + " is for the command line only";
    if (!Apply(o.val, value, out)) return std::string("bad value for ") + o.name + ": " + value;
    return {};
  }
  return "unknown option: " + std::string(name);
}

std::string CheckCombination(const Options& options) {
  if (options.tls.any() && !options.tls.complete())
    return "TLS needs --tls-cert, --tls-key and --tls-client-ca together";
  return {};
}

std::vector<ListenAddress> ListenAddresses(const Options& options) {
  if (!options.listen.empty()) return options.listen;
  return {{kLoopbackHost, keylib::remote::kDefaultPort}};
}

// main calls this once the listeners are open, because sockets from systemd show their addresses
// only then. The rules run in order and the first one broken gives the reason.
std::string CheckExposure(const Options& options, bool listensOnLoopbackOnly) {
  Cidr metrics;
  // Comes before the early return for loopback, since the metrics may be exposed while the
  // clients' port is not. A host that ParseCidr can't read counts as beyond loopback.
  if (options.metrics && options.allow.empty() &&
      !(ParseCidr(options.metrics->host, metrics) && IsLoopback(metrics.address)))
    return "serving metrics beyond loopback needs --allow CIDR for the scrapers";
  if (listensOnLoopbackOnly) return {};
  // --insecure-plain stands in for TLS only: with it but without --allow, a listener beyond
  // loopback is still refused here.
  if (options.allow.empty())
    return "listening beyond loopback needs --allow CIDR for the client networks";
  if (!options.tls.complete() && !options.insecurePlain)
    return "listening beyond loopback needs TLS (--tls-cert, --tls-key, --tls-client-ca) "
           "or an explicit --insecure-plain";
  return {};
}

}  // namespace lockserver
