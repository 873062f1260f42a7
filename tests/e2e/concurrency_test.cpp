// Several processes on one emulated key: the cross-process lock keeps their
// exchanges apart, and a holder that dies does not stop the others.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "key_daemon_fixture.h"
#include "keylib/key_lock.h"

namespace e2e {
namespace {

constexpr int kProcesses = 4;
constexpr int kCommandsEach = 40;

// In a child: reads the long ID again and again; the exit status counts the
// commands that failed or returned other bytes.
[[noreturn]] void HammerLongId(const std::string& tree, const std::string& dev,
                               const std::string& path) {
  keylib::LinuxPlatform os(tree, dev);
  const int failures = ReadLongIdRepeatedly(os, path, kCommandsEach);
  _exit(failures > 100 ? 100 : failures);
}

// In a child: opens the key, takes the lock, starts an exchange and never
// finishes it; writes a byte to readyFd once the exchange has begun.
[[noreturn]] void HoldMidExchange(const std::string& tree, const std::string& dev,
                                  const std::string& path, int readyFd) {
  keylib::LinuxPlatform os(tree, dev);
  keylib::OsHandle key = os.Open(path.c_str(), keylib::kKeyOpenRequest);
  keylib::AcquireKeyLock(os);
  const uint8_t block[16] = {0xA5, 0, 0, 0, 4, 0, 0x80, 0x28};
  os.Write(key, block, sizeof block);
  (void)!write(readyFd, "x", 1);
  for (;;) pause();
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint64_t CommandsFrom(const std::string& status) {
  std::size_t at = status.find("commands=");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 9));
}

using Concurrency = KeyDaemonTest;

TEST_F(Concurrency, ProcessesHammeringOneKeyNeverOverlap) {
  if (!StartKeys({"driver:0 longid=seq"})) return;
  const std::string path = Locate(0);
  ASSERT_FALSE(path.empty());
  std::array<pid_t, kProcesses> children{};
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) HammerLongId(daemon().tree(), daemon().mountPoint(), path);
  }
  for (pid_t child : children) EXPECT_EQ(WaitExit(child), 0);
  EXPECT_EQ(daemon().Overlaps(), 0);
  EXPECT_EQ(CommandsFrom(daemon().Read("status")), uint64_t{kProcesses * kCommandsEach});
}

TEST_F(Concurrency, HolderKilledMidExchangeDoesNotStopTheOthers) {
  if (!StartKeys({"driver:0 longid=seq"})) return;
  const std::string path = Locate(0);
  ASSERT_FALSE(path.empty());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) HoldMidExchange(daemon().tree(), daemon().mountPoint(), path, ready[1]);
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  pid_t waiter = fork();  // queues up behind the holder
  ASSERT_GE(waiter, 0);
  if (waiter == 0) HammerLongId(daemon().tree(), daemon().mountPoint(), path);
  kill(holder, SIGKILL);
  EXPECT_EQ(WaitExit(holder), -1);
  EXPECT_EQ(WaitExit(waiter), 0);

  uint8_t longId[keylib::kLongIdSize];
  char text[keylib::kLongIdTextSize];
  EXPECT_EQ(library().ReadLongId(longId, text, path.c_str()), keylib::kResultSuccess);
}

// How often the first exchange after a holder was killed mid-exchange still
// meets the dead process's open session. The kernel closes the dead process's
// descriptors before its lock goes, but FUSE passes the key file's release
// to the daemon asynchronously, so an overlap here is the emulator's, not the
// lock's; the number is printed, and every exchange must still succeed.
TEST_F(Concurrency, KilledHolderLeavesNoFailedExchange) {
  if (!StartKeys({"driver:0 longid=seq"})) return;
  const std::string path = Locate(0);
  ASSERT_FALSE(path.empty());
  constexpr int kTrials = 40;
  int metDeadSession = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) HoldMidExchange(daemon().tree(), daemon().mountPoint(), path, ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    const long before = daemon().Overlaps();
    // The next exchange is already waiting for the lock when the holder dies.
    pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
      keylib::LinuxPlatform os(daemon().tree(), daemon().mountPoint());
      _exit(ReadLongIdRepeatedly(os, path, 1));
    }
    usleep(2000);  // lets the waiter reach the lock
    kill(holder, SIGKILL);
    WaitExit(holder);
    EXPECT_EQ(WaitExit(waiter), 0);
    if (daemon().Overlaps() > before) ++metDeadSession;
  }
  RecordProperty("met_dead_session", metDeadSession);
  std::printf("first exchange after a killed holder met its open session: %d of %d\n",
              metDeadSession, kTrials);
}

}  // namespace
}  // namespace e2e
