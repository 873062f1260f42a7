// Runs a keysim daemon on a fresh private mount point for the length of a
// test or benchmark: <dir>/mnt holds the key files, <dir>/tree the sysfs-like
// entries, so LinuxPlatform(tree(), mountPoint()) sees exactly these keys.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace keysim {

class DaemonLauncher {
 public:
  DaemonLauncher() = default;
  ~DaemonLauncher() { Stop(); }
  DaemonLauncher(const DaemonLauncher&) = delete;
  DaemonLauncher& operator=(const DaemonLauncher&) = delete;

  // Why no daemon can run on this machine (not root, no /dev/fuse), or empty.
  static std::string Unavailable();

  // Starts the daemon with these key descriptions and waits until its files
  // are served. False with the reason in error.
  bool Start(const std::vector<std::string>& keys, std::string& error);
  // The same, with key files root:<group> 0660 that other users may reach
  // (daemon option --group); the directories are made passable for them.
  bool StartForGroup(const std::vector<std::string>& keys, gid_t group, std::string& error);
  // Stops the daemon (SIGTERM), waits for it and removes the directories.
  void Stop();

  const std::string& mountPoint() const { return mountPoint_; }
  const std::string& tree() const { return tree_; }
  // Contents of a control file ("status", "wire"); empty when unreadable.
  std::string Read(const std::string& name) const;
  // Writes one control line; false when the daemon refused it.
  bool Control(const std::string& line) const;
  // The overlap count from "status", or -1 when it can't be read.
  long Overlaps() const;

 private:
  long keyGroup_ = -1;
  pid_t pid_ = -1;
  std::string dir_, mountPoint_, tree_;
};

}  // namespace keysim
