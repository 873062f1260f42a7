// lockctl: the USB security keys from a shell or a script.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "commands.h"
#include "keylib/diagnostics.h"
#include "keylib/keylib.h"
#include "keylib/linux_network.h"
#include "keylib/linux_platform.h"
#include "options.h"
#include "printable.h"
#include "reports.h"
#include "udev_source.h"
#include "watch.h"
#include "driveletters/zelk_driver.h"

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
    keylib::KeyLibrary keys(os, lockctl::LockctlSettings());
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

int Run(const lockctl::Options& options) {
  // The library tells how it runs (for example a lock it could not use) on
  // its diagnostic channel: with --verbose in lockctl's own voice.
  if (options.verbose) {
    keylib::SetDiagnosticSink([](const std::string& line) {
      std::fprintf(stderr, "lockctl: keylib: %s\n", lockctl::Printable(line).c_str());
    });
  }
  keylib::LinuxPlatform os;
  keylib::LinuxNetwork network;  // outlives keys, which closes its connection through it
  keylib::KeyLibrary keys(os, lockctl::LockctlSettings());
  if (options.remote) {
    keylib::RemoteService service{options.remoteHost, keylib::remote::kDefaultPort};
    if (options.remotePort != 0) service.port = options.remotePort;
    keys.UseRemoteService(service, network);
  }
  const lockctl::KeyAddress address{options.number, options.hidKey};
  switch (options.command) {
    case lockctl::Command::List:
      return Finish(lockctl::RunList(keys), options, lockctl::ListText, lockctl::ListJson);
    case lockctl::Command::Info:
      return Finish(lockctl::RunInfo(keys, address), options, lockctl::InfoText,
                    lockctl::InfoJson);
    case lockctl::Command::Init:
      return Finish(lockctl::RunInit(keys, address), options, lockctl::InitText,
                    lockctl::InitJson);
    case lockctl::Command::DriveLetter: {
      driveletters::ZelkDriver driver;
      return Finish(lockctl::RunDriveLetter(driver, options.showDriveLetter), options,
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
