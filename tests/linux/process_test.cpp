// The named lock and record appends between real processes; the parts of the
// home platform that Linux lacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "temp_tree.h"
#include "testsupport/test_lock_place.h"

namespace {

using keylib::LinuxPlatform;
using keylib_test::TempTree;

// Exercises the Linux platform's named lock and record append with real forked processes, then
// checks some of its plain answers in one process. Children share the lock place, lock name and
// file paths that the test fixed before the fork, and they answer through a trace file, a pipe or
// the log itself. A failure in a child shows only as a nonzero exit status, so the parent has to
// wait for the children before it judges the file they wrote.
void AppendLine(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) _exit(3);
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  ::close(fd);
}

// Runs body in `count` child processes and expects each to exit with 0.
template <typename Body>
void RunInChildren(int count, Body body) {
  // All children are started before the first wait; waiting inside the fork loop would run them
  // one after another and nothing would compete.
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      body(i);
      // Ends the child here. Falling through would carry on the fork loop and then the parent's
      // test, whose TempTree would delete the tree the others still use.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
}

// Call this before forking: in a child getpid differs, so each process would lock a name of its
// own and exclude nobody.
std::string LockName() { return "keylib-test-" + std::to_string(::getpid()); }

// The shared lock lives in a directory that only root may change.
bool SkipWithoutRoot() {
  if (::geteuid() == 0) return false;
  // GTEST_SKIP returns from the function it stands in, which must be void, hence the lambda. It
  // ends only the lambda, so the caller has to return on true.
  [] { GTEST_SKIP() << "the shared key lock needs a root-owned directory: run as root"; }();
  return true;
}

TEST(NamedLock, CriticalSectionsOfProcessesNeverOverlap) {
  if (SkipWithoutRoot()) return;
  TempTree tree;
  const keylib::KeyLockPlace place = keylib_test::MakeTestLockPlace(tree.Root(), keylib::kNoGroup);
  const std::string trace = tree.Path("trace");
  const std::string name = LockName();
  constexpr int kProcesses = 3;
  constexpr int kRounds = 20;
  RunInChildren(kProcesses, [&](int) {
    LinuxPlatform os;
    os.SetLockPlace(place);
    std::string me = std::to_string(::getpid());
    for (int round = 0; round < kRounds; ++round) {
      keylib::LockHandle lock = os.AcquireNamedLock(name.c_str());
      if (lock == keylib::kInvalidLock) _exit(2);
      // Both lines are written while the lock is held, so a second holder would show up between
      // them in the trace.
      AppendLine(trace, "enter " + me + "\n");
      ::usleep(200);  // widens the window an overlap would need
      AppendLine(trace, "leave " + me + "\n");
      os.ReleaseNamedLock(lock);
    }
  });
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kProcesses * kRounds));
  // With 3 processes and 20 rounds there are 120 lines, read in pairs: "enter 41" must be followed
  // by "leave 41". Another process's line in between means two holders at once.
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    ASSERT_EQ(lines[i].rfind("enter ", 0), 0u) << "line " << i;
    ASSERT_EQ(lines[i + 1], "leave " + lines[i].substr(6)) << "line " << i + 1;
  }
}

TEST(NamedLock, HolderKilledWithSigkillDoesNotBlockTheOthers) {
  if (SkipWithoutRoot()) return;
  TempTree tree;
  const keylib::KeyLockPlace place = keylib_test::MakeTestLockPlace(tree.Root(), keylib::kNoGroup);
  const std::string& dir = place.sharedDirectory;
  const std::string name = LockName();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    LinuxPlatform os;
    os.SetLockPlace(place);
    if (os.AcquireNamedLock(name.c_str()) == keylib::kInvalidLock) _exit(2);
    if (::write(ready[1], "L", 1) != 1) _exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  int probe = ::open((dir + "/" + name + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);  // the holder has it
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(probe);
  LinuxPlatform os;
  os.SetLockPlace(place);
  const keylib::NamedLockTry held = os.TryNamedLock(name.c_str());
  EXPECT_EQ(held.lock, keylib::kInvalidLock);
  EXPECT_TRUE(held.busy);

  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  const keylib::NamedLockTry freed = os.TryNamedLock(name.c_str());
  EXPECT_NE(freed.lock, keylib::kInvalidLock);
  EXPECT_FALSE(freed.busy);
  os.ReleaseNamedLock(freed.lock);
  keylib::LockHandle lock = os.AcquireNamedLock(name.c_str());
  EXPECT_NE(lock, keylib::kInvalidLock);
  os.ReleaseNamedLock(lock);
}

// The test itself writes one record in two halves under the file lock, the
// way a writer in the middle of AppendRecord does, while the children append.
TEST(AppendRecord, RecordsFromSeveralProcessesStayWhole) {
  TempTree tree;
  const std::string log = tree.Path("ServerLog.txt");
  constexpr int kProcesses = 3;
  constexpr int kRecords = 200;
  constexpr std::size_t kTextSize = 150;
  const uint8_t lineEnd[] = {0x0D, 0x0A};
  // The length 3 is needed because the literal starts with a NUL, which would otherwise end it at
  // once. A record is 150 + 3 = 153 bytes.
  const std::string slowRecord = std::string(kTextSize, 'z') + std::string("\0\r\n", 3);

  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Locked before the first fork, so the first 75 bytes are in the file before a child can append.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_EQ(::write(fd, slowRecord.data(), kTextSize / 2), static_cast<ssize_t>(kTextSize / 2));
  std::vector<pid_t> children;
  for (int index = 0; index < kProcesses; ++index) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<uint8_t> record(kTextSize, static_cast<uint8_t>('a' + index));
      record.push_back(0);
      LinuxPlatform os;
      for (int i = 0; i < kRecords; ++i) {
        if (!os.AppendRecord(log.c_str(), record, lineEnd)) _exit(2);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  ::usleep(20000);  // lets the children reach their first append
  std::size_t rest = slowRecord.size() - kTextSize / 2;
  // Writes the other 78 bytes. The explicit unlock afterwards matters: the children inherited fd,
  // so closing it here alone would leave the lock held.
  ASSERT_EQ(::write(fd, slowRecord.data() + kTextSize / 2, rest), static_cast<ssize_t>(rest));
  ::flock(fd, LOCK_UN);
  ::close(fd);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::ifstream in(log, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t recordSize = kTextSize + 3;
  // 153 * (3 * 200 + 1) = 91953 bytes: nothing lost and nothing written twice.
  ASSERT_EQ(bytes.size(), recordSize * (kProcesses * kRecords + 1));
  EXPECT_EQ(bytes.compare(0, recordSize, slowRecord), 0);
  std::map<char, int> perWriter;
  // The first byte of each slot names its writer, and the whole record is rebuilt from it; a torn
  // record would mix letters or shift the ending.
  for (std::size_t at = 0; at < bytes.size(); at += recordSize) {
    std::string expected(kTextSize, bytes[at]);
    expected += std::string("\0\r\n", 3);
    ASSERT_EQ(bytes.compare(at, recordSize, expected), 0) << "record at " << at;
    ++perWriter[bytes[at]];
  }
  for (int i = 0; i < kProcesses; ++i) EXPECT_EQ(perWriter[static_cast<char>('a' + i)], kRecords);

  LinuxPlatform os;
  EXPECT_FALSE(os.AppendRecord(tree.Path("no/such/dir/log").c_str(), std::span<const uint8_t>(), lineEnd));
}

TEST(SystemTexts, ErrorTextIsTheSystemsOwnOrEmpty) {
  LinuxPlatform os;
  EXPECT_EQ(os.ErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(os.ErrorText(123456), "");
  // The top bit is set, so the code would be negative as a 32-bit int; it too must give an empty
  // text.
  EXPECT_EQ(os.ErrorText(0x80000001u), "");
}

TEST(NoAspiLayer, FamilyIsNtAndAspiIsAbsent) {
  LinuxPlatform os;
  EXPECT_EQ(os.Family(), keylib::PlatformFamily::Nt);
  EXPECT_EQ(os.Aspi(), nullptr);
  // The library then finds the ASPI library missing, and the ASPI targets hold no key.
  keylib::KeyLibrary lib(os, keylib::presets::Lockinfo());
  EXPECT_EQ(lib.BindAspi(), keylib::kResultAspiNotLoaded);
  int32_t counter = 0;
  char path[keylib::kKeyPathSize] = {};
  EXPECT_EQ(lib.ScanAspiTargets(0, counter, path), keylib::kResultNoSuchKey);
  EXPECT_EQ(os.SetErrorMode(keylib::kFailCriticalErrors), 0u);
  EXPECT_EQ(os.SetErrorMode(0), keylib::kFailCriticalErrors);
  EXPECT_TRUE(os.LoadHid());
}

}  // namespace
