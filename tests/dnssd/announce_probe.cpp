// Announces a key service over DNS-SD until SIGTERM or SIGINT:
//   announce_probe PORT tls|none
// Prints Start's notice, if any, then "announcing" or "not announcing".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lockserver/announce.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: announce_probe PORT tls|none\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before Avahi's thread starts, so that only sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::string notice;
  auto announcement = lockserver::Announcement::Start(
      static_cast<uint16_t>(std::atoi(argv[1])), std::string(argv[2]) == "tls", notice);
  if (!notice.empty()) std::printf("%s\n", notice.c_str());
  std::printf("%s\n", announcement ? "announcing" : "not announcing");
  std::fflush(stdout);
  if (!announcement) return 0;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
