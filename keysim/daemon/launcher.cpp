#include "keysim/daemon/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "keylib/ascii.h"

namespace keysim {
namespace {

std::vector<std::string> DaemonArguments(const std::string& mountPoint, const std::string& tree,
                                         const std::vector<std::string>& keys, long keyGroup) {
  std::vector<std::string> args = {KEYSIM_DAEMON_PATH, "--mount", mountPoint, "--tree", tree};
  if (keyGroup >= 0) {
    args.push_back("--group");
    args.push_back(std::to_string(keyGroup));
  }
  for (const std::string& key : keys) {
    args.push_back("--key");
    args.push_back(key);
  }
  return args;
}

// In the child: only async-signal-safe calls from here on.
[[noreturn]] void ExecDaemon(char* const* argv, int log) {
  if (log >= 0) {
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
  }
  execv(argv[0], argv);
  _exit(127);
}

}  // namespace

std::string DaemonLauncher::Unavailable() {
  if (geteuid() != 0) return "the key daemon needs root to mount FUSE";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not usable";
  return {};
}

bool DaemonLauncher::Start(const std::vector<std::string>& keys, std::string& error) {
  Stop();
  char pattern[] = "/tmp/keysim-daemon.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  dir_ = pattern;
  mountPoint_ = dir_ + "/mnt";
  tree_ = dir_ + "/tree";
  // Other users reach the keys of a group-shared daemon through these.
  const mode_t mode = keyGroup_ < 0 ? 0700 : 0755;
  chmod(dir_.c_str(), mode);
  mkdir(mountPoint_.c_str(), mode);
  mkdir(tree_.c_str(), mode);
  std::string logPath = dir_ + "/daemon.log";
  std::vector<std::string> args = DaemonArguments(mountPoint_, tree_, keys, keyGroup_);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fork();
  if (pid_ == 0) ExecDaemon(argv.data(), log);
  if (log >= 0) close(log);
  if (pid_ < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }

  const std::string status = mountPoint_ + "/status";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    struct stat st;
    if (stat(status.c_str(), &st) == 0) return true;
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream logFile(logPath);
      std::stringstream text;
      text << logFile.rdbuf();
      error = "the key daemon stopped: " + text.str();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "the key daemon did not come up within 10 s";
  return false;
}

bool DaemonLauncher::StartForGroup(const std::vector<std::string>& keys, gid_t group,
                                   std::string& error) {
  keyGroup_ = static_cast<long>(group);
  const bool started = Start(keys, error);
  keyGroup_ = -1;
  return started;
}

void DaemonLauncher::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    // Never recurse into the mount point: a mount left behind is detached first.
    if (rmdir(mountPoint_.c_str()) != 0 && umount2(mountPoint_.c_str(), MNT_DETACH) == 0) {
      rmdir(mountPoint_.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(tree_, ec);
    std::filesystem::remove(dir_ + "/daemon.log", ec);
    rmdir(dir_.c_str());
    dir_.clear();
  }
}

std::string DaemonLauncher::Read(const std::string& name) const {
  std::ifstream in(mountPoint_ + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DaemonLauncher::Control(const std::string& line) const {
  int fd = open((mountPoint_ + "/control").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text = line + "\n";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

long DaemonLauncher::Overlaps() const {
  const std::string status = Read("status");
  constexpr std::string_view kField = "overlaps=";
  if (!status.starts_with(kField)) return -1;
  const std::string_view rest = std::string_view(status).substr(kField.size());
  long overlaps = 0;
  keylib::ParseWholeNumber(rest.substr(0, rest.find(' ')), overlaps);
  return overlaps;
}

}  // namespace keysim
