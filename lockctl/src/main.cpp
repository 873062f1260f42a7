// lockctl: the USB security keys from a shell or a script.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "keylib/keylib.h"
#include "keylib/linux_network.h"
#include "keylib/linux_platform.h"
#include "options.h"
#include "reports.h"
#include "udev_source.h"
#include "watch.h"
#include "zelk_driver.h"

namespace {

using lockctl::Exit;

void PrintErrors(const std::vector<std::string>& errors) {
  for (const std::string& line : errors) std::fprintf(stderr, "lockctl: %s\n", line.c_str());
}

// Prints the report in the form asked for and gives the exit status.
template <typename Report>
int Finish(const lockctl::Outcome<Report>& outcome, bool json,
           std::string (*text)(const Report&), std::string (*asJson)(const Report&)) {
  const std::string out = json ? asJson(outcome.report) : text(outcome.report);
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  PrintErrors(outcome.errors);
  return static_cast<int>(outcome.exit);
}

int Watch(bool json) {
  lockctl::UdevChangeSource::CatchStopSignals();  // before any thread: they inherit the mask
  lockctl::UdevChangeSource source;
  // A library of its own for each search and read, so that they run at once.
  lockctl::LibraryProbe probe([](const std::function<void(keylib::KeyLibrary&)>& use) {
    keylib::LinuxPlatform os;
    keylib::KeyLibrary keys(os, lockctl::LockctlSettings());
    use(keys);
  });
  lockctl::KeyWatcher watcher(probe, source, [json](const lockctl::WatchEvent& event) {
    const std::string line = json ? lockctl::WatchEventJson(event) : lockctl::WatchEventText(event);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  watcher.Run();
  // A read of a key that doesn't answer can't be cut short; the kernel ends
  // it with the process instead of keeping the stop waiting for it.
  if (watcher.Busy()) std::_Exit(static_cast<int>(Exit::Ok));
  return static_cast<int>(Exit::Ok);
}

int Run(const lockctl::Options& options) {
  keylib::LinuxPlatform os;
  keylib::LinuxNetwork network;  // outlives keys, which closes its connection through it
  keylib::KeyLibrary keys(os, lockctl::LockctlSettings());
  if (options.remote) {
    keylib::RemoteService service{options.remoteHost, keylib::remote::kDefaultPort};
    if (options.remotePort != 0) service.port = options.remotePort;
    keys.UseRemoteService(service, network);
  }
  switch (options.command) {
    case lockctl::Command::List:
      return Finish(lockctl::RunList(keys), options.json, lockctl::ListText, lockctl::ListJson);
    case lockctl::Command::Info:
      return Finish(lockctl::RunInfo(keys, options.number), options.json, lockctl::InfoText,
                    lockctl::InfoJson);
    case lockctl::Command::Init:
      return Finish(lockctl::RunInit(keys, options.number), options.json, lockctl::InitText,
                    lockctl::InitJson);
    case lockctl::Command::DriveLetter: {
      driveflag::ZelkDriver driver;
      return Finish(lockctl::RunDriveLetter(driver, options.showDriveLetter), options.json,
                    lockctl::DriveLetterText, lockctl::DriveLetterJson);
    }
    case lockctl::Command::Watch: return Watch(options.json);
    case lockctl::Command::None: break;
  }
  return static_cast<int>(Exit::Usage);
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const lockctl::ParsedArguments parsed = lockctl::ParseArguments(arguments);
  if (parsed.options.help) {
    std::fputs(lockctl::UsageText().c_str(), stdout);
    return static_cast<int>(Exit::Ok);
  }
  if (parsed.options.version) {
    std::printf("lockctl %s\n", KEYTOOLS_VERSION);
    return static_cast<int>(Exit::Ok);
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "lockctl: %s\nTry 'lockctl --help'.\n", parsed.error.c_str());
    return static_cast<int>(Exit::Usage);
  }
  return Run(parsed.options);
}
