// lockquery: asks a key service through the library's remote mode, for
// tests and for checking a setup by hand.
//
//   lockquery [--host H] [--port P] [--tls-cert F --tls-key F --tls-ca F] [--repeat N] REQUEST
//   REQUEST: locate N | id PATH | longid PATH | runtime PATH | read N
//
// "read N" locates key N and reads its ID and version, long ID and running
// time. Prints the result code and outputs; exits 0 when every result is 0.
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

struct Query {
  keylib::RemoteService service{"127.0.0.1", keylib::remote::kDefaultPort};
  keylib::tls::Files tls;
  std::string request;
  std::string argument;
  int repeat = 1;
};

bool Parse(int argc, char** argv, Query& q) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const bool hasValue = i + 1 < argc;
    if (name == "--host" && hasValue) q.service.host = argv[++i];
    else if (name == "--port" && hasValue) q.service.port = static_cast<uint16_t>(std::atoi(argv[++i]));
    else if (name == "--tls-cert" && hasValue) q.tls.certificate = argv[++i];
    else if (name == "--tls-key" && hasValue) q.tls.privateKey = argv[++i];
    else if (name == "--tls-ca" && hasValue) q.tls.peerCa = argv[++i];
    else if (name == "--repeat" && hasValue) q.repeat = std::atoi(argv[++i]);
    else if (q.request.empty() && hasValue) {
      q.request = name;
      q.argument = argv[++i];
    } else return false;
  }
  return !q.request.empty() && q.repeat > 0;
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
    const int32_t r = lib.LocateKey(std::atoi(path), found);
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
    std::fputs("usage: lockquery [--host H] [--port P] [--tls-cert F --tls-key F --tls-ca F] "
               "[--repeat N] locate N|id PATH|longid PATH|runtime PATH|read N\n", stderr);
    return 2;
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
