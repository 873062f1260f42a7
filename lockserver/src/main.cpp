// lockserver: serves the keys of this machine to the key library's remote
// mode. See lockserver(8) and PROTOCOL.md.
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "keylib/tls/tls.h"
#include "lockserver/announce.h"
#include "lockserver/descriptor_budget.h"
#include "lockserver/key_service.h"
#include "lockserver/listeners.h"
#include "lockserver/log.h"
#include "lockserver/options.h"
#include "lockserver/server.h"
#include "lockserver/systemd_notify.h"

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

// A descriptor that becomes readable on SIGTERM, SIGINT (stop) and SIGHUP
// (reload).
int ServiceSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts: all inherit it
  return ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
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

// Whether the options may run on these listeners with this many
// descriptors: empty when they may, else the reason.
std::string Unsafe(const Options& options, bool loopbackOnly, uint64_t descriptorLimit) {
  if (std::string why = DescriptorShortfall(options.maxConnections, descriptorLimit); !why.empty())
    return why;
  return CheckExposure(options, loopbackOnly);
}

// The TLS context the options name, if any; false with the reason.
bool MakeTls(const Options& options, std::shared_ptr<ssl_ctx_st>& tls, std::string& error) {
  tls.reset();
  if (!options.tls.complete()) return true;
  keylib::tls::Context context = keylib::tls::MakeContext(
      keylib::tls::Role::Server,
      {options.tls.certificate, options.tls.privateKey, options.tls.peerCa}, error);
  if (!context) return (error = "TLS: " + error), false;
  tls = std::shared_ptr<ssl_ctx_st>(context.release(), keylib::tls::ContextDeleter{});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!LoadOptions(argc, argv, options, error)) {
    LogLine(Priority::Error, error + ". Try 'lockserver --help'.");
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage.c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("lockserver (keytools) %s\n", KEYTOOLS_VERSION);
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const uint64_t descriptorLimit = RaiseDescriptorLimit();
  if (const std::string why = DescriptorShortfall(options.maxConnections, descriptorLimit);
      !why.empty()) {
    LogLine(Priority::Error, "refusing to start: " + why);
    return 2;
  }
  const int signalFd = ServiceSignals();
  std::vector<int> listeners;
  if (signalFd < 0 || !OpenListeners(options, listeners)) return 1;
  const bool loopbackOnly = AllLoopback(listeners);
  if (const std::string why = CheckExposure(options, loopbackOnly); !why.empty()) {
    LogLine(Priority::Error, "refusing to start: " + why);
    CloseAll(listeners);
    return 2;
  }
  Configuration initial{options, nullptr};
  if (!MakeTls(options, initial.tls, error)) {
    LogLine(Priority::Error, error);
    CloseAll(listeners);
    return 1;
  }
  const ConfigurationSource reload = [&](Configuration& next, std::string& why) {
    if (!LoadOptions(argc, argv, next.options, why)) return false;
    if (why = Unsafe(next.options, loopbackOnly, descriptorLimit); !why.empty()) return false;
    return MakeTls(next.options, next.tls, why);
  };
  // Beyond loopback, clients on the network find the service over DNS-SD.
  std::unique_ptr<Announcement> announcement;
  if (const uint16_t port = PortBeyondLoopback(listeners); port != 0) {
    std::string notice;
    announcement = Announcement::Start(port, static_cast<bool>(initial.tls), notice);
    if (!notice.empty()) LogLine(Priority::Notice, notice);
  }
  keylib::LinuxPlatform commandOs, discoveryOs;
  keylib::KeyLibrary commands(commandOs, keylib::presets::Lockserver());
  keylib::KeyLibrary discovery(discoveryOs, keylib::presets::Lockserver());
  auto service = std::make_unique<KeyService>(commands, discovery);
  Server server(*service, reload);
  const bool served = server.Run(std::move(initial), std::move(listeners), signalFd);
  // The key service's threads end after the exchanges handed to them;
  // replies to connections already closed go nowhere.
  service.reset();
  ::close(signalFd);
  if (served) LogLine(Priority::Notice, "stopped");
  return served ? 0 : 1;
}
