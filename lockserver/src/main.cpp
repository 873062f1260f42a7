// lockserver: serves the keys of this machine to the key library's remote
// mode. See lockserver(8) and PROTOCOL.md.
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "descriptor_budget.h"
#include "key_service.h"
#include "keylib/keylib.h"
#include "keylib/linux_platform.h"
#include "keylib/tls.h"
#include "listeners.h"
#include "log.h"
#include "metrics_http.h"
#include "options.h"
#include "server.h"
#include "library_settings.h"

using namespace lockserver;

namespace {

// Room for every connection's descriptor; the open-files limit it leaves.
uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// A descriptor that becomes readable on SIGTERM or SIGINT.
int StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts: all inherit it
  return ::signalfd(-1, &stop, SFD_CLOEXEC);
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// systemd's sockets, or one for each --listen (all or none).
bool OpenListeners(const Options& options, std::vector<int>& listeners) {
  listeners = SystemdListeners();
  if (!listeners.empty()) {
    if (!options.listen.empty()) LogLine(Priority::Warning, "--listen ignored: systemd gave the sockets");
    return true;
  }
  for (const ListenAddress& address : ListenAddresses(options)) {
    std::string error;
    const int fd = BindListener(address.host, address.port, error);
    if (fd < 0) {
      LogLine(Priority::Error, error);
      CloseAll(listeners);
      return false;
    }
    listeners.push_back(fd);
  }
  return true;
}

// The metrics port, when asked for; false when it can't be served.
bool ServeMetrics(const Options& options) {
  if (!options.metrics) return true;
  std::string error;
  const int fd = BindListener(options.metrics->host, options.metrics->port, error);
  if (fd >= 0 && StartMetricsServer(fd, options.allow, error)) {
    LogLine(Priority::Notice, "metrics on " + ListenerText(fd) + " (HTTP, GET /metrics)");
    return true;
  }
  LogLine(Priority::Error, error);
  if (fd >= 0) ::close(fd);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "lockserver: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("lockserver (keytools) %s\n", KEYTOOLS_VERSION);
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (const std::string why = DescriptorShortfall(options.maxConnections, RaiseDescriptorLimit());
      !why.empty()) {
    LogLine(Priority::Error, "refusing to start: " + why);
    return 2;
  }
  const int stopFd = StopSignals();
  std::vector<int> listeners;
  if (stopFd < 0 || !OpenListeners(options, listeners)) return 1;
  if (const std::string why = CheckExposure(options, AllLoopback(listeners)); !why.empty()) {
    LogLine(Priority::Error, "refusing to start: " + why);
    return 2;
  }
  if (!ServeMetrics(options)) return 1;
  keylib::tls::Context tls;
  if (options.tls.complete()) {
    tls = keylib::tls::MakeContext(keylib::tls::Role::Server,
                                   {options.tls.certificate, options.tls.privateKey, options.tls.peerCa},
                                   error);
    if (!tls) {
      LogLine(Priority::Error, "TLS: " + error);
      return 1;
    }
  }
  keylib::LinuxPlatform commandOs, discoveryOs;
  keylib::KeyLibrary commands(commandOs, lockserver::LibrarySettings());
  keylib::KeyLibrary discovery(discoveryOs, lockserver::LibrarySettings());
  KeyService service(commands, discovery);
  Server server(options, service, tls.get());
  for (int fd : listeners)
    LogLine(Priority::Notice, "listening on " + ListenerText(fd) + (tls ? " (TLS 1.3)" : " (plain TCP)"));
  if (!server.Run(listeners, stopFd)) return 1;
  LogLine(Priority::Notice, "stopping");
  // The connection loops and the key's worker may still be running: leave
  // without tearing down the service and libraries they use.
  std::_Exit(0);
}
