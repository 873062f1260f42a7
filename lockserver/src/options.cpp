// Parsing lockserver's command line.
#include "options.h"

#include <getopt.h>

#include <cstring>

#include "keylib/remote_protocol.h"

namespace lockserver {

// Written by hand: a new option or a changed default port must be carried over here, and an option
// also needs an id, a row in kLongOptions and a case in Apply.
const char* const kUsage =
    "usage: lockserver [--listen ADDR[:PORT]]... [--allow CIDR]...\n"
    "                  [--tls-cert FILE --tls-key FILE --tls-client-ca FILE] [--insecure-plain]\n"
    "                  [--max-connections N] [--max-per-client N]\n"
    "                  [--idle-timeout MS] [--request-timeout MS] [--metrics [ADDR:]PORT]\n"
    "       lockserver --help | --version\n"
    "Serves the keys of this machine to the key library's remote mode.\n"
    "Default: 127.0.0.1:4770, plain TCP. Started by systemd, it takes the sockets it is given.\n";

namespace {

// Starting at 256 keeps the ids clear of every character getopt_long can return, such as 'h', 'V',
// '?' and ':'.
enum OptionId {
  kListen = 256, kAllow, kTlsCert, kTlsKey, kTlsClientCa, kInsecurePlain, kMaxConnections,
  kMaxPerClient, kIdleTimeout, kRequestTimeout, kMetrics,
};

// With a null flag, getopt_long returns the last column as the id. The row of zeros ends the table
// and must stay last.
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
    {"metrics", required_argument, nullptr, kMetrics},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Takes plain digits only, so signs, spaces and an empty text fail. At most nine characters means
// at most 999999999, which fits an int, so the sum can't overflow before the range check. out is
// left alone on failure.
bool ParseCount(const char* text, int low, int high, int& out) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > 9) return false;
  int value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  if (value < low || value > high) return false;
  out = value;
  return true;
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
    address = {"127.0.0.1", static_cast<uint16_t>(port)};
  } else if (!ParseAddress(text, kDefaultMetricsPort, address)) {
    return false;
  }
  out = address;
  return true;
}

// Applies one option; false when its value is bad.
bool Apply(int id, const char* value, Options& out) {
  // --listen and --allow add to their lists each time they are given; for the other options with a
  // value, the last one wins.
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
    // The comma expression stores the value and returns true. The files are not opened here, so a
    // wrong path shows up only when main builds the TLS context.
    case kTlsCert: return (out.tls.certificate = value), true;
    case kTlsKey: return (out.tls.privateKey = value), true;
    case kTlsClientCa: return (out.tls.peerCa = value), true;
    case kInsecurePlain: return (out.insecurePlain = true), true;
    case kMaxConnections: return ParseCount(value, 1, 100000, out.maxConnections);
    case kMaxPerClient: return ParseCount(value, 1, 100000, out.maxPerClient);
    case kIdleTimeout: return ParseMilliseconds(value, out.idleTimeout);
    case kRequestTimeout: return ParseMilliseconds(value, out.requestTimeout);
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
  // getopt_long wants non-const strings. The leading "+" below also keeps it from reordering the
  // arguments, so the caller's array stays as it was.
  char* const* args = const_cast<char* const*>(argv);
  // The ":" after the "+" makes a missing value come back as ':' instead of '?', which lets the
  // two get different messages.
  for (int id; (id = getopt_long(argc, args, "+:hV", kLongOptions, nullptr)) != -1;) {
    const char* word = argv[optind - 1];
    if (id == '?') return (error = std::string("unknown option: ") + word), false;
    if (id == ':') return (error = std::string(word) + " needs a value"), false;
    // optarg is null for options without a value, but Apply accepts those unconditionally, so the
    // message is built only when there is a value to show.
    if (!Apply(id, optarg, out))
      return (error = std::string("bad value for --") + OptionName(id) + ": " + optarg), false;
  }
  // Whatever is left after "--" or the first plain word is an error, even beside --help, since
  // main looks at help only after parsing succeeds.
  if (optind < argc) return (error = std::string("unexpected argument: ") + argv[optind]), false;
  // Checked after the loop because the three options may come in any order.
  if (out.tls.any() && !out.tls.complete())
    return (error = "TLS needs --tls-cert, --tls-key and --tls-client-ca together"), false;
  return true;
}

// Any --listen replaces the default address rather than adding to it.
std::vector<ListenAddress> ListenAddresses(const Options& options) {
  if (!options.listen.empty()) return options.listen;
  return {{"127.0.0.1", keylib::remote::kDefaultPort}};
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
