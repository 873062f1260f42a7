// keysim: serves emulated keys as device files through FUSE.
#include <fuse_lowlevel.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "keysim/daemon/daemon_options.h"
#include "keysim/daemon/key_filesystem.h"
#include "keysim/daemon/served_keys.h"
#include "keysim/daemon/sys_tree.h"

namespace {

// Why the daemon can't run here, or empty.
std::string StartProblem() {
  if (geteuid() != 0) {
    return "keysim must run as root: it mounts a FUSE file system (try sudo)";
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    return std::string("/dev/fuse is not usable (") + std::strerror(errno) +
           "): install the fuse3 package and load the fuse module (modprobe fuse)";
  }
  return {};
}

int Serve(const keysim::DaemonOptions& options, keysim::ServedKeys& keys) {
  char program[] = "keysim";
  char optionFlag[] = "-o";
  // With a key group the kernel checks the file modes and lets other users in.
  char rootOnly[] = "fsname=keysim,subtype=keysim";
  char shared[] = "fsname=keysim,subtype=keysim,allow_other,default_permissions";
  char* argv[] = {program, optionFlag, keys.keyGroup < 0 ? rootOnly : shared, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
  fuse_session* session =
      fuse_session_new(&args, &keysim::KeyFilesystemOps(), sizeof(fuse_lowlevel_ops), &keys);
  fuse_opt_free_args(&args);
  if (session == nullptr) {
    std::fprintf(stderr, "keysim: cannot create the FUSE session\n");
    return 1;
  }
  int status = 1;
  // A shell starts background jobs with SIGINT ignored, and libfuse keeps an
  // ignored signal ignored: make SIGINT stop the daemon in any case.
  std::signal(SIGINT, SIG_DFL);
  if (fuse_set_signal_handlers(session) != 0) {
    std::fprintf(stderr, "keysim: cannot install signal handlers\n");
  } else {
    if (fuse_session_mount(session, options.mountPoint.c_str()) != 0) {
      std::fprintf(stderr, "keysim: cannot mount on %s\n", options.mountPoint.c_str());
    } else {
      std::fprintf(stdout, "keysim: serving %zu key(s) on %s\n", keys.size(),
                   options.mountPoint.c_str());
      std::fflush(stdout);
      status = fuse_session_loop(session) < 0 ? 1 : 0;
      fuse_session_unmount(session);
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  keysim::DaemonOptions options;
  std::string error;
  if (!keysim::ParseDaemonOptions(std::vector<std::string>(argv + 1, argv + argc), options,
                                  error)) {
    std::fprintf(stderr, "keysim: %s\nTry 'keysim --help'.\n", error.c_str());
    return 2;
  }
  if (options.help || options.version) {
    std::fputs(options.help ? keysim::kDaemonUsage : cli::VersionText("keysim").c_str(), stdout);
    return cli::FlushStdout("keysim") ? 0 : cli::kExitWriteError;
  }
  if (std::string problem = StartProblem(); !problem.empty()) {
    std::fprintf(stderr, "keysim: %s\n", problem.c_str());
    return 1;
  }
  if (!options.tree.empty() && !keysim::CreateHidEntries(options.tree, options.keys, error)) {
    std::fprintf(stderr, "keysim: %s\n", error.c_str());
    return 1;
  }
  keysim::ServedKeys keys(options.keys);
  keys.keyGroup = options.keyGroup;
  int status = Serve(options, keys);
  if (!options.tree.empty()) keysim::RemoveHidEntries(options.tree, options.keys);
  std::fputs(keys.StatusText().c_str(), stdout);
  std::fflush(stdout);
  return status;
}
