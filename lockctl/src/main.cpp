// lockctl: the USB security keys from a shell or a script.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "driveletters/zelk_driver.h"
#include "keylib/diagnostics.h"
#include "keylib/keylib.h"
#include "keylib/linux/linux_network.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "keylib/remote_protocol.h"
#include "keylib/tls/tls_network.h"
#include "lockctl/client_config.h"
#include "lockctl/commands.h"
#include "lockctl/discovery.h"
#include "lockctl/fleet_commands.h"
#include "lockctl/found_service.h"
#include "lockctl/options.h"
#include "lockctl/printable.h"
#include "lockctl/reports.h"
#include "lockctl/server_list.h"
#include "lockctl/udev_source.h"
#include "lockctl/watch.h"

namespace {

using lockctl::Exit;

void PrintErrors(const std::vector<std::string>& errors) {
  for (const std::string& line : errors)
    std::fprintf(stderr, "lockctl: %s\n", lockctl::Printable(line).c_str());
}

// Prints the report in the form asked for and gives the exit status; output
// that could not be written is a failure of its own.
template <typename Report>
int Finish(const lockctl::Outcome<Report>& outcome, const lockctl::Options& options,
           std::string (*text)(const Report&), std::string (*asJson)(const Report&)) {
  const std::string out = options.json ? asJson(outcome.report) : text(outcome.report);
  std::fputs(out.c_str(), stdout);
  const bool written = cli::FlushStdout("lockctl");
  if (options.verbose) PrintErrors(outcome.notes);
  PrintErrors(outcome.errors);
  return written ? static_cast<int>(outcome.exit) : cli::kExitWriteError;
}

// Output that can no longer be written ends the watch as an interruption
// does, with the write error's status.
int Watch(bool json) {
  lockctl::UdevChangeSource::CatchStopSignals();  // before any thread: they inherit the mask
  lockctl::UdevChangeSource source;
  // A library of its own for each search and read, so that they run at once.
  lockctl::LibraryProbe probe([](const std::function<void(keylib::KeyLibrary&)>& use) {
    keylib::LinuxPlatform os;
    keylib::KeyLibrary keys(os, keylib::presets::Lockctl());
    use(keys);
  });
  bool written = true;
  lockctl::KeyWatcher watcher(probe, source, [json, &written](const lockctl::WatchEvent& event) {
    if (!written) return;
    const std::string line = json ? lockctl::WatchEventJson(event) : lockctl::WatchEventText(event);
    std::printf("%s\n", line.c_str());
    if (cli::FlushStdout("lockctl")) return;
    written = false;
    std::raise(SIGTERM);
  });
  watcher.Run();
  const int status = written ? static_cast<int>(Exit::Ok) : cli::kExitWriteError;
  // A read of a key that doesn't answer can't be cut short; the kernel ends
  // it with the process instead of keeping the stop waiting for it.
  if (watcher.Busy()) std::_Exit(status);
  return status;
}

int UsageError(const std::string& why) {
  std::fprintf(stderr, "lockctl: %s\n", lockctl::Printable(why).c_str());
  return static_cast<int>(Exit::Usage);
}

// The TLS files from the command line, then the client files; a network
// maker for each service's thread. False with a usage error printed.
bool MakeNetworks(const lockctl::Options& options, lockctl::NetworkMaker& maker) {
  keylib::tls::Files files = options.tls;
  std::string error;
  const auto clientFiles = lockctl::ClientFiles(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (!lockctl::ReadClientFiles(clientFiles, files, error)) return UsageError(error), false;
  const int given = !files.certificate.empty() + !files.privateKey.empty() + !files.peerCa.empty();
  if (given != 0 && given != 3)
    return UsageError("TLS needs --tls-cert, --tls-key and --tls-ca all three"), false;
  const bool haveTls = given == 3;
  if (haveTls) {
    const keylib::TlsNetwork check(files);  // the files' faults told once, before any service is asked
    if (!check.ready()) return UsageError(check.error()), false;
  }
  maker = [files, haveTls](const lockctl::ServerAddress& server) -> std::unique_ptr<keylib::Network> {
    const bool tls = server.transport == lockctl::Transport::Tls ||
                     (server.transport == lockctl::Transport::Default && haveTls);
    if (!tls) return std::make_unique<keylib::LinuxNetwork>();
    if (!haveTls) return nullptr;
    return std::make_unique<keylib::TlsNetwork>(files);
  };
  return true;
}

// --remote auto: the services announced on the network that speak our wire
// format, found within half of what is left of the command's time (at most
// the usual discovery time), each spoken to as its announcement says. A
// service is asked once, at its first address (IPv4 before IPv6): the
// announcement names every address of its host.
lockctl::ServiceFinder FinderWithin(std::chrono::steady_clock::time_point deadline) {
  return [deadline](std::vector<lockctl::ServerAddress>& found, std::string& error) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const auto budget = std::clamp(left / 2, std::chrono::milliseconds(1), lockctl::kDiscoverBudget);
    const std::vector<lockctl::FoundService> services = lockctl::Discover(budget, error);
    if (!error.empty()) return false;
    std::string last;
    for (const lockctl::FoundService& service : services) {
      if (service.proto != 0 && service.proto != keylib::remote::kVersion) continue;
      if (std::exchange(last, service.name) == service.name) continue;
      lockctl::ServerAddress address{service.address, service.port, lockctl::Transport::Default};
      if (service.tls == lockctl::TlsMode::Required) address.transport = lockctl::Transport::Tls;
      if (service.tls == lockctl::TlsMode::None) address.transport = lockctl::Transport::Plain;
      found.push_back(address);
    }
    return true;
  };
}

// The services announced on the network, within the discovery time.
int Discover(bool json) {
  std::string error;
  const std::vector<lockctl::FoundService> services = lockctl::Discover(lockctl::kDiscoverBudget, error);
  if (!error.empty()) {
    std::fprintf(stderr, "lockctl: %s\n", lockctl::Printable(error).c_str());
    return static_cast<int>(Exit::RemoteFailed);
  }
  std::string out = json ? "[" : "";
  for (std::size_t i = 0; i < services.size(); ++i) {
    if (json) out += (i ? "," : "") + lockctl::ServiceJson(services[i]);
    else out += lockctl::ServiceLine(services[i]) + "\n";
  }
  if (json) out += "]\n";
  std::fputs(out.c_str(), stdout);
  return cli::FlushStdout("lockctl") ? static_cast<int>(Exit::Ok) : cli::kExitWriteError;
}

// list and info across the services; a thread left behind on a service
// that didn't end in time is ended with the process.
int RunRemote(const lockctl::Options& options) {
  std::vector<lockctl::ServerAddress> servers;
  std::string error;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  if (!lockctl::CollectServers(options.remotes, FinderWithin(deadline), servers, error)) {
    std::fprintf(stderr, "lockctl: %s\n", lockctl::Printable(error).c_str());
    return static_cast<int>(Exit::RemoteFailed);
  }
  if (servers.empty()) return UsageError("no key service to ask");
  const bool oneKey = options.command == lockctl::Command::Info && !options.byId;
  if (oneKey && servers.size() > 1)
    return UsageError("info N and info --path ask one service; name the key by --id to ask several");
  lockctl::FleetSetup setup{.settings = keylib::presets::Lockctl(), .makeNetwork = {},
                            .logFile = options.logFile,
                            .deadline = deadline};
  if (!MakeNetworks(options, setup.makeNetwork)) return static_cast<int>(Exit::Usage);
  bool abandoned = false;
  int status = 0;
  if (options.command == lockctl::Command::List) {
    status = Finish(lockctl::RunFleetList(servers, setup, abandoned), options, lockctl::FleetListText,
                    lockctl::FleetListJson);
  } else {
    const lockctl::KeyChoice choice{{options.number, false}, options.byPath, options.path, options.byId, options.id};
    status = Finish(lockctl::RunFleetInfo(servers, setup, choice, abandoned), options,
                    lockctl::FleetInfoText, lockctl::FleetInfoJson);
  }
  if (abandoned) std::_Exit(status);  // output is flushed by Finish
  return status;
}

int Run(const lockctl::Options& options) {
  // The library tells how it runs (for example a lock it could not use) on
  // its diagnostic channel: with --verbose in lockctl's own voice.
  if (options.verbose) {
    keylib::SetDiagnosticSink([](const std::string& line) {
      std::fprintf(stderr, "lockctl: keylib: %s\n", lockctl::Printable(line).c_str());
    });
  }
  if (options.remote()) return RunRemote(options);
  keylib::LinuxPlatform os;
  keylib::KeyLibrary keys(os, keylib::presets::Lockctl());
  const lockctl::KeyAddress address{options.number, options.hidKey};
  switch (options.command) {
    case lockctl::Command::List:
      return Finish(lockctl::RunList(keys), options, lockctl::ListText, lockctl::ListJson);
    case lockctl::Command::Info:
      return Finish(options.byId     ? lockctl::RunInfoById(keys, options.id)
                    : options.byPath ? lockctl::RunInfoOn(keys, lockctl::KeyAtPath(keys, options.path))
                                     : lockctl::RunInfo(keys, address),
                    options, lockctl::InfoText, lockctl::InfoJson);
    case lockctl::Command::Init:
      return Finish(options.byId ? lockctl::RunInitById(keys, options.id) : lockctl::RunInit(keys, address),
                    options, lockctl::InitText, lockctl::InitJson);
    case lockctl::Command::DriveLetter: {
      driveletters::ZelkDriver driver;
      return Finish(lockctl::RunDriveLetter(driver, options.showDriveLetter), options,
                    lockctl::DriveLetterText, lockctl::DriveLetterJson);
    }
    case lockctl::Command::Watch: return Watch(options.json);
    case lockctl::Command::Discover: return Discover(options.json);
    case lockctl::Command::None: break;
  }
  return static_cast<int>(Exit::Usage);
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const lockctl::ParsedArguments parsed = lockctl::ParseArguments(arguments);
  if (parsed.options.help || parsed.options.version) {
    std::fputs(parsed.options.help ? lockctl::UsageText().c_str()
                                   : cli::VersionText("lockctl").c_str(),
               stdout);
    return cli::FlushStdout("lockctl") ? static_cast<int>(Exit::Ok) : cli::kExitWriteError;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "lockctl: %s\nTry 'lockctl --help'.\n", parsed.error.c_str());
    return static_cast<int>(Exit::Usage);
  }
  return Run(parsed.options);
}
