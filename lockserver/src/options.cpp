// Parsing lockserver's command line.
#include "options.h"

#include <cstring>

#include "keylib/remote_protocol.h"

namespace lockserver {

const char* const kUsage =
    "usage: lockserver [--listen ADDR[:PORT]] [--allow CIDR]...\n"
    "                  [--tls-cert FILE --tls-key FILE --tls-client-ca FILE] [--insecure-plain]\n"
    "                  [--max-connections N] [--max-per-client N]\n"
    "                  [--idle-timeout MS] [--request-timeout MS]\n"
    "Serves the keys of this machine to the key library's remote mode.\n"
    "Default: 127.0.0.1:4770, plain TCP. Started by systemd, it takes the sockets it is given.\n";

namespace {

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

bool ParseMilliseconds(const char* text, std::chrono::milliseconds& out) {
  int value = 0;
  if (!ParseCount(text, 1, 3600 * 1000, value)) return false;
  out = std::chrono::milliseconds(value);
  return true;
}

// Applies one option that takes a value; false when the value is bad.
bool ApplyValue(const std::string& name, const char* value, Options& out) {
  if (name == "--listen") {
    out.listenGiven = true;
    return ParseListen(value, keylib::remote::kDefaultPort, out.host, out.port);
  }
  if (name == "--allow") {
    Cidr network;
    if (!ParseCidr(value, network)) return false;
    out.allow.push_back(network);
    return true;
  }
  if (name == "--tls-cert") return (out.tls.certificate = value), true;
  if (name == "--tls-key") return (out.tls.privateKey = value), true;
  if (name == "--tls-client-ca") return (out.tls.peerCa = value), true;
  if (name == "--max-connections") return ParseCount(value, 1, 100000, out.maxConnections);
  if (name == "--max-per-client") return ParseCount(value, 1, 100000, out.maxPerClient);
  if (name == "--idle-timeout") return ParseMilliseconds(value, out.idleTimeout);
  if (name == "--request-timeout") return ParseMilliseconds(value, out.requestTimeout);
  return false;
}

bool TakesValue(const std::string& name) {
  static const char* const names[] = {"--listen", "--allow", "--tls-cert", "--tls-key",
                                      "--tls-client-ca", "--max-connections", "--max-per-client",
                                      "--idle-timeout", "--request-timeout"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      out.help = true;
    } else if (name == "--insecure-plain") {
      out.insecurePlain = true;
    } else if (TakesValue(name)) {
      if (i + 1 >= argc) return (error = name + " needs a value"), false;
      const char* value = argv[++i];
      if (!ApplyValue(name, value, out)) return (error = "bad value for " + name + ": " + value), false;
    } else {
      return (error = "unknown option: " + name), false;
    }
  }
  if (out.tls.any() && !out.tls.complete())
    return (error = "TLS needs --tls-cert, --tls-key and --tls-client-ca together"), false;
  return true;
}

std::string CheckExposure(const Options& options, bool listensOnLoopbackOnly) {
  if (listensOnLoopbackOnly) return {};
  if (options.allow.empty())
    return "listening beyond loopback needs --allow CIDR for the client networks";
  if (!options.tls.complete() && !options.insecurePlain)
    return "listening beyond loopback needs TLS (--tls-cert, --tls-key, --tls-client-ca) "
           "or an explicit --insecure-plain";
  return {};
}

}  // namespace lockserver
