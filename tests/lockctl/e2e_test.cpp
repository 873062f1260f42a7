// The lockctl program itself over emulated keys served as device files, run
// by scripts/keysim-run (the keys are under /dev; KEYSIM_MOUNT names the
// daemon's control files): its JSON, its exit statuses, a user who may not
// open the device files, and watch seeing a key unplugged and plugged back.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Start gives this one number to setgid as well as setuid, so a denied run shares neither user nor
// group with the daemon's mount.
constexpr uid_t kNobody = 65534;
// Stands for no switch of user. Being negative, it needs an int parameter: Start casts to uid_t
// only after ruling this value out.
constexpr int kAsRoot = -1;

struct Ran {
  int exit = -1;
  std::string out, err;
};

// The caller owns the process and both read ends: it must close out and err and wait for pid, as
// Lockctl and the watch test do.
struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;
};

// lockctl and libzelk, laid out as in the build tree (RUNPATH $ORIGIN/../libdir),
// in a directory root made 0755 outside it: the build tree may lie where
// another uid can't enter (a checkout in /root is 0700).
class CopyForOtherUsers {
 public:
  // program_ is set last, so a failure at any earlier step leaves it empty.
  CopyForOtherUsers() {
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/keytools-lockctl-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const fs::path top(dir_), bin = top / "bin", libdir = top / LOCKCTL_LIBDIR;
    std::error_code error;
    fs::create_directories(bin, error);
    fs::create_directories(libdir, error);
    // The && keeps the error of a failed first copy, which a successful second call would clear.
    fs::copy_file(LOCKCTL_BINARY, bin / "lockctl", error) &&
        fs::copy_file(ZELK_LIBRARY, libdir / fs::path(ZELK_LIBRARY).filename(), error);
    if (error) return;
    // mkdtemp makes its directory 0700, so each level from libdir up to top is opened. The walk
    // stops at the parent, /tmp, whose mode is left alone; has_relative_path ends it at the root
    // in any case.
    for (fs::path p = libdir; p.has_relative_path() && p != top.parent_path(); p = p.parent_path())
      OpenToAll(p);
    OpenToAll(bin);
    program_ = (bin / "lockctl").string();
  }
  // dir_ is set as soon as the directory exists, so a half-made copy is removed too.
  ~CopyForOtherUsers() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // Empty when the copy could not be made.
  const std::string& program() const { return program_; }

 private:
  static void OpenToAll(const std::filesystem::path& directory) {
    std::error_code ignored;
    std::filesystem::permissions(directory, static_cast<std::filesystem::perms>(0755), ignored);
  }

  std::string dir_, program_;
};

// The first call makes the copy, and later calls share it until the test program exits.
const std::string& LockctlForOtherUsers() {
  static const CopyForOtherUsers copy;
  return copy.program();
}

// Starts lockctl with these arguments, as uid (kAsRoot: unchanged). A child
// that could not switch exits 126; one that could not start lockctl, 127.
Child Start(const std::vector<std::string>& arguments, int uid) {
  // Resolved before fork, so that the copy is made and owned by the parent, not by a child.
  const std::string program = uid == kAsRoot ? LOCKCTL_BINARY : LockctlForOtherUsers();
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of lockctl. The duplicates that dup2 makes on 1
  // and 2 don't inherit the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The order matters: once setuid has given up root, the groups can no longer be changed.
    if (uid != kAsRoot && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                           setuid(static_cast<uid_t>(uid)) != 0))
      _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit runs no static destructors; exit would delete the copy that the parent still needs.
    _exit(127);
  }
  // While the parent held a write end, reading would never reach end of file.
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Runs lockctl to its end and collects both streams. They are drained together and before waitpid,
// because a child blocked on a full pipe would never exit.
Ran Lockctl(const std::vector<std::string>& arguments, int uid = kAsRoot) {
  Child child = Start(arguments, uid);
  Ran run;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int open = 2;
  // Ends when both pipes are closed, or after 30 seconds in which neither has anything to report.
  while (open > 0 && poll(fds, 2, 30000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A hangup without data also sets revents, so any event leads to a read, which then returns
      // 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll passes over negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  // A death by signal becomes 128 plus its number, as in a shell: SIGABRT (6) gives 134, which no
  // expected status here equals.
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Sends the daemon one command, such as "unplug MyTokvar2". KEYSIM_MOUNT must be set, which the
// fixture's SetUp ensures.
bool Control(const std::string& line) {
  std::ofstream control(std::string(std::getenv("KEYSIM_MOUNT")) + "/control");
  control << line << "\n";
  // The stream buffers the line, so a failed write shows in its state only after the flush.
  control.flush();
  return static_cast<bool>(control);
}

// A line of the child's output, or "" after timeoutMs.
std::string ReadLine(int fd, std::string& pending, int timeoutMs) {
  // Fixed once, so that output arriving in pieces can't extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // pending carries what was read past the last newline, so one string must serve all calls on a
    // descriptor. After reading "a\nb\n", this call returns "a" and the next returns "b" without
    // touching the pipe.
    const std::size_t end = pending.find('\n');
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // End of output or a read error also gives "", and an unfinished line stays in pending.
    if (n <= 0) return "";
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// The aliases below give this one fixture a suite name for each set of emulated keys, so a run can
// filter for the tests that fit its keys.
class LockctlProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KEYSIM_MOUNT") == nullptr) GTEST_SKIP() << "not inside scripts/keysim-run";
  }
};

// Keys: driver:0 with extreme values, driver:2 with zeros, hid:hidraw0.
using LockctlKeys = LockctlProgram;

// Escaped twice, for C++ and for JSON: the output holds \\\\.\\MyTokvar0, which stands for the
// path \\.\MyTokvar0.
const std::string kKey0 = "\"path\":\"\\\\\\\\.\\\\MyTokvar0\"";
// This key is number 1 in the tests: numbers count the keys found, not the digit in the device
// name.
const std::string kKey2 = "\"path\":\"\\\\\\\\.\\\\MyTokvar2\"";
const std::string kHidPath =
    "\"path\":\"\\\\\\\\?\\\\hid#vid_1209&pid_0001#hidraw0#{4d1e55b2-f16f-11cf-88cb-001111000030}\"";

TEST_F(LockctlKeys, ListAsJson) {
  const Ran run = Lockctl({"list", "--json"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"keys\":[{\"number\":0,\"route\":\"driver\"," + kKey0 +
                ",\"id\":\"FFFFFFFF\",\"version\":255,\"result\":0},"
                "{\"number\":1,\"route\":\"driver\"," + kKey2 +
                ",\"id\":\"00000000\",\"version\":0,\"result\":0},"
                "{\"number\":0,\"route\":\"hid\"," + kHidPath +
                ",\"id\":\"CAFE0003\",\"version\":17,\"result\":0}],\"passed_over\":[]}\n");
}

// The HID key is hid:0 in the list, and info takes that address.
TEST_F(LockctlKeys, TheHidKeyByAnAddressOfItsOwn) {
  const Ran list = Lockctl({"list"});
  EXPECT_EQ(list.exit, 0) << list.err;
  // The leading newline requires the entry to start a line of its own.
  EXPECT_NE(list.out.find("\nhid:0  hid  "), std::string::npos) << list.out;
  const Ran info = Lockctl({"info", "--json", "hid:0"});
  EXPECT_EQ(info.exit, 0) << info.err;
  // A find that returns 0 means the output starts with this text; what follows is left unchecked.
  EXPECT_EQ(info.out.find("{\"number\":0,\"route\":\"hid\"," + kHidPath + ",\"id\":\"CAFE0003\""), 0u)
      << info.out;
}

TEST_F(LockctlKeys, InfoAsJsonWithOptionsBeforeOrAfter) {
  const Ran after = Lockctl({"info", "0", "--json"});
  EXPECT_EQ(after.exit, 0) << after.err;
  // The times agree with each other: 429496728 periods of 600 s plus 600 - 1 s make 257698037399
  // s, which is 8285 years of 360 days, 16 days and 4:09:59.
  EXPECT_EQ(after.out, "{\"number\":0,\"route\":\"driver\"," + kKey0 +
                           ",\"id\":\"FFFFFFFF\",\"version\":255,\"long_id\":\"" +
                           std::string(512, 'F') +
                           "\",\"running_time\":{\"years\":8285,\"months\":0,\"days\":16,"
                           "\"hours\":4,\"minutes\":9,\"seconds\":59},\"periods\":429496728,"
                           "\"countdown\":1,\"result\":0}\n");
  EXPECT_EQ(Lockctl({"--json", "info", "0"}).out, after.out);
}

TEST_F(LockctlKeys, InitAndDriveLetterAsJson) {
  const Ran init = Lockctl({"init", "1", "--json"});
  EXPECT_EQ(init.exit, 0) << init.err;
  EXPECT_EQ(init.out, "{\"number\":1,\"route\":\"driver\"," + kKey2 +
                          ",\"version\":0,\"version_result\":0,\"result\":0}\n");
  const Ran hide = Lockctl({"drive-letter", "hide", "--json"});
  EXPECT_EQ(hide.exit, 0) << hide.err;
  // A key that doesn't support the setting is reported as such but doesn't count as a failure: the
  // summary is still "all set" and the exit status 0.
  EXPECT_EQ(hide.out, "{\"mode\":\"hide\",\"keys\":[{\"number\":0," + kKey0 +
                          ",\"version\":255,\"outcome\":\"set\",\"result\":0},{\"number\":1," +
                          kKey2 +
                          ",\"version\":0,\"outcome\":\"not supported\",\"result\":0}],"
                          "\"summary\":\"all set\"}\n");
}

TEST_F(LockctlKeys, ExitStatusesTellNoKeyFromNoPermission) {
  const Ran missing = Lockctl({"info", "7"});
  EXPECT_EQ(missing.exit, 1);
  EXPECT_EQ(missing.err, "lockctl: key 7: no such key is attached (result -53)\n");
  // Status 2 is for a command line that can't be accepted, whatever keys are attached.
  EXPECT_EQ(Lockctl({"info", "seven"}).exit, 2);
  EXPECT_EQ(Lockctl({"list", "--jsonn"}).exit, 2);
  EXPECT_EQ(Lockctl({"init", "--remote", "localhost"}).exit, 2);

  // A user outside the daemon's mount may open none of the key files.
  ASSERT_FALSE(LockctlForOtherUsers().empty()) << "no copy of lockctl another uid may run";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"list"}, {"info", "--json"}, {"drive-letter", "show"}}) {
    const Ran denied = Lockctl(command, kNobody);
    EXPECT_EQ(denied.exit, 3) << command[0] << ": " << denied.err;
    EXPECT_NE(denied.err.find("/dev/MyTokvar0 passed over: permission denied (errno 13"),
              std::string::npos)
        << denied.err;
    EXPECT_NE(denied.err.find("70-keytools.rules"), std::string::npos);
  }
  // info without a number asks for key 0. No device could be opened, so its route and path are
  // null.
  const Ran deniedInfo = Lockctl({"info", "--json"}, kNobody);
  EXPECT_EQ(deniedInfo.out.find("{\"number\":0,\"route\":null,\"path\":null,"), 0u);
}

TEST_F(LockctlKeys, KeysByTheirId) {
  const Ran hid = Lockctl({"info", "--id", "cafe0003"});
  EXPECT_EQ(hid.exit, 0) << hid.err;
  EXPECT_EQ(hid.out.find("key hid:0: hid  "), 0u) << hid.out;
  const Ran unknown = Lockctl({"init", "--id", "ABCDEF01"});
  EXPECT_EQ(unknown.exit, 1);
  EXPECT_EQ(unknown.err, "lockctl: no key with ID ABCDEF01\n");
  EXPECT_EQ(Lockctl({"info", "--id", "00000000", "--json"}).out.find("{\"number\":1,\"route\":\"driver\""), 0u);
}

// A line of watch --json without its "time" field, which must be there.
std::string WatchLine(int fd, std::string& pending) {
  std::string line = ReadLine(fd, pending, 20000);
  const std::size_t time = line.find(",\"time\":\"");
  EXPECT_NE(time, std::string::npos) << line;
  if (time == std::string::npos) return line;
  // The search for the closing quote starts 9 characters on, just past ,"time":" itself. The cut
  // runs through that quote, so {"a":1,"time":"T","b":2} becomes {"a":1,"b":2}.
  return line.erase(time, line.find('"', time + 9) + 1 - time);
}

TEST_F(LockctlKeys, WatchSeesAKeyUnpluggedAndPluggedBack) {
  Child watch = Start({"watch", "--json"}, kAsRoot);
  std::string pending;
  // The three keys already attached are reported first, drivers before HID. Reading them here
  // leaves the removal as the next line.
  EXPECT_EQ(WatchLine(watch.out, pending).find("{\"event\":\"present\",\"number\":0,"), 0u);
  EXPECT_EQ(WatchLine(watch.out, pending).find("{\"event\":\"present\",\"number\":1,"), 0u);
  EXPECT_EQ(WatchLine(watch.out, pending).find("{\"event\":\"present\",\"number\":0,\"route\":\"hid\""), 0u);
  ASSERT_TRUE(Control("unplug MyTokvar2"));
  const std::string key2 = "\"number\":1,\"route\":\"driver\"," + kKey2;
  const std::string read = ",\"id\":\"00000000\",\"version\":0,\"result\":0,\"device\":\"/dev/MyTokvar2\"}";
  // The key is gone by now, yet the event repeats the ID and version read while it was attached.
  EXPECT_EQ(WatchLine(watch.out, pending), "{\"event\":\"removed\"," + key2 + read);
  ASSERT_TRUE(Control("plug MyTokvar2"));
  // Plugged with its ID, or (a read slower than half a second) pending, then read.
  std::string plugged = WatchLine(watch.out, pending);
  if (plugged.find("\"result\":\"pending\"") != std::string::npos) {
    EXPECT_EQ(plugged, "{\"event\":\"plugged\"," + key2 +
                           ",\"id\":null,\"version\":null,\"result\":\"pending\",\"device\":\"/dev/MyTokvar2\"}");
    EXPECT_EQ(WatchLine(watch.out, pending), "{\"event\":\"read\"," + key2 + read);
  } else {
    EXPECT_EQ(plugged, "{\"event\":\"plugged\"," + key2 + read);
  }
  // watch runs until interrupted and must then exit by itself with 0; a death by the signal would
  // fail WIFEXITED.
  kill(watch.pid, SIGINT);
  int status = 0;
  waitpid(watch.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(watch.out);
  close(watch.err);
}

// Keys: driver:0 refusing every command.
using LockctlRefusing = LockctlProgram;

TEST_F(LockctlRefusing, ARefusingKeyIsFourAndAnUnpluggedOneIsOne) {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"list"}, {"info"}, {"init"}}) {
    const Ran refused = Lockctl(command);
    EXPECT_EQ(refused.exit, 4) << command[0] << ": " << refused.err;
    EXPECT_NE(refused.err.find("the key did not confirm the command (result -50)"),
              std::string::npos)
        << refused.err;
  }
  ASSERT_TRUE(Control("unplug MyTokvar0"));
  const Ran gone = Lockctl({"list", "--json"});
  EXPECT_EQ(gone.exit, 0) << gone.err;  // no key is an empty list
  EXPECT_EQ(gone.out, "{\"keys\":[],\"passed_over\":[]}\n");
  EXPECT_EQ(gone.err, "");
  EXPECT_EQ(Lockctl({"info"}).exit, 1);
  EXPECT_EQ(Lockctl({"drive-letter", "show"}).exit, 1);
}

}  // namespace
