// lockquery: asks a key service through the library's remote mode, for
// tests and for checking a setup by hand. See lockquery(1).
//
//   lockquery [--host H] [--port P] [--tls-cert F --tls-key F --tls-ca F] [--repeat N] REQUEST ARG
//   REQUEST ARG: locate N | id PATH | longid PATH | runtime PATH | read N
//
// "read N" locates key N and reads its ID and version, long ID and running
// time. Prints the result code and outputs; exits 0 when every result is 0.
#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "keylib/keylib.h"
#include "keylib/linux_network.h"
#include "keylib/linux_platform.h"
#include "keylib/tls_network.h"
#include "zelk/library_settings.h"

namespace {

const char* const kUsage =
    "usage: lockquery [--host H] [--port P] [--tls-cert F --tls-key F --tls-ca F] [--repeat N]\n"
    "                 locate N | id PATH | longid PATH | runtime PATH | read N\n"
    "       lockquery --help | --version\n";

struct Query {
  keylib::RemoteService service{"127.0.0.1", keylib::remote::kDefaultPort};
  keylib::tls::Files tls;
  std::string request;
  std::string argument;
  long repeat = 1;
  bool help = false;
  bool version = false;
};

bool ParseNumber(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

bool IsRequest(const std::string& word) {
  for (const char* known : {"locate", "id", "longid", "runtime", "read"})
    if (word == known) return true;
  return false;
}

bool Parse(int argc, char** argv, Query& q) {
  enum { kHost = 256, kPort, kTlsCert, kTlsKey, kTlsCa, kRepeat };
  static const option options[] = {
      {"host", required_argument, nullptr, kHost},       {"port", required_argument, nullptr, kPort},
      {"tls-cert", required_argument, nullptr, kTlsCert}, {"tls-key", required_argument, nullptr, kTlsKey},
      {"tls-ca", required_argument, nullptr, kTlsCa},     {"repeat", required_argument, nullptr, kRepeat},
      {"help", no_argument, nullptr, 'h'},                {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  long port = 0;
  for (int id; (id = getopt_long(argc, argv, "+hV", options, nullptr)) != -1;) {
    bool ok = true;
    switch (id) {
      case kHost: q.service.host = optarg; break;
      case kPort:
        ok = ParseNumber(optarg, 1, 65535, port);
        q.service.port = static_cast<uint16_t>(port);
        break;
      case kTlsCert: q.tls.certificate = optarg; break;
      case kTlsKey: q.tls.privateKey = optarg; break;
      case kTlsCa: q.tls.peerCa = optarg; break;
      case kRepeat: ok = ParseNumber(optarg, 1, 1000000, q.repeat); break;
      case 'h': q.help = true; break;
      case 'V': q.version = true; break;
      default: return false;
    }
    if (!ok) return std::fprintf(stderr, "lockquery: bad value: %s\n", optarg), false;
  }
  if (q.help || q.version) return true;
  if (argc - optind != 2 || !IsRequest(argv[optind])) return false;
  q.request = argv[optind];
  q.argument = argv[optind + 1];
  long key = 0;
  const bool numbered = q.request == "locate" || q.request == "read";
  return !numbered || ParseNumber(q.argument.c_str(), INT32_MIN, INT32_MAX, key);
}

int32_t ReadAll(keylib::KeyLibrary& lib, const char* path) {
  uint32_t id = 0, periods = 0, countdown = 0;
  int32_t version = 0;
  uint8_t longId[keylib::kLongIdSize];
  char text[keylib::kLongIdTextSize] = "";
  int32_t r = lib.ReadIdVersion(id, version, path, true);
  std::printf("id %d %08X %d\n", r, id, version);
  if (r == 0) r = lib.ReadLongId(longId, text, path);
  std::printf("longid %d %.16s\n", r, text);
  if (r == 0) r = lib.ReadRunTime(periods, countdown, path);
  std::printf("runtime %d %u %u\n", r, periods, countdown);
  return r;
}

int32_t RunOnce(keylib::KeyLibrary& lib, const Query& q) {
  const char* path = q.argument.c_str();
  if (q.request == "locate" || q.request == "read") {
    char found[keylib::kKeyPathSize] = "";
    const int32_t r = lib.LocateKey(static_cast<int32_t>(std::strtol(path, nullptr, 10)), found);
    std::printf("locate %d %s\n", r, found);
    return r == 0 && q.request == "read" ? ReadAll(lib, found) : r;
  }
  uint32_t a = 0, b = 0;
  int32_t version = 0;
  uint8_t longId[keylib::kLongIdSize];
  char text[keylib::kLongIdTextSize] = "";
  int32_t r = -1;
  if (q.request == "id") r = lib.ReadIdVersion(a, version, path, true);
  if (q.request == "longid") r = lib.ReadLongId(longId, text, path);
  if (q.request == "runtime") r = lib.ReadRunTime(a, b, path);
  std::printf("%s %d %08X %d %u %.16s\n", q.request.c_str(), r, a, version, b, text);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Query q;
  if (!Parse(argc, argv, q)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (q.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (q.version) {
    std::printf("lockquery (keytools) %s\n", KEYTOOLS_VERSION);
    return 0;
  }
  std::unique_ptr<keylib::Network> network;
  if (!q.tls.certificate.empty()) {
    auto tls = std::make_unique<keylib::TlsNetwork>(q.tls);
    if (!tls->ready()) {
      std::fprintf(stderr, "lockquery: %s\n", tls->error().c_str());
      return 2;
    }
    network = std::move(tls);
  } else {
    network = std::make_unique<keylib::LinuxNetwork>();
  }
  keylib::LinuxPlatform os;
  keylib::KeyLibrary lib(os, zelk::LibrarySettings());
  lib.UseRemoteService(q.service, *network);
  int failures = 0;
  for (int i = 0; i < q.repeat; ++i)
    if (RunOnce(lib, q) != 0) ++failures;
  return failures == 0 ? 0 : 1;
}
