// lockserver's command line, and the rules that decide whether a setup is
// safe to run. Pure, no I/O.
#pragma once
#include <chrono>
#include <cstdint>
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

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 4770;
  bool listenGiven = false;
  std::vector<Cidr> allow;
  TlsFiles tls;
  bool insecurePlain = false;
  int maxConnections = 1024;
  int maxPerClient = 128;
  std::chrono::milliseconds idleTimeout{30000};    // waiting for a request
  std::chrono::milliseconds requestTimeout{5000};  // reading one request, writing its reply, TLS handshake
  bool help = false;
};

// Parses argv[1..]; false with a message in error.
bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error);

// Checks a listening address against the options: loopback needs nothing;
// any other address needs an allow-list and TLS (or --insecure-plain).
// Empty when the setup may run, else the reason.
std::string CheckExposure(const Options& options, bool listensOnLoopbackOnly);

extern const char* const kUsage;

}  // namespace lockserver
