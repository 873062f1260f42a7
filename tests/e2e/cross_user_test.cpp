// One key lock for every process that may reach a key, whoever runs it: root
// and users of the key group hammering one emulated key never overlap; a user
// who may not reach keys can neither hold nor block the lock, and what he
// plants in /tmp changes nothing. A seat's user who reaches the key's node
// but not the shared lock (udev's uaccess ACL, modelled here by a group of
// the node's own) is kept apart from the others by the node's own lock.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "key_daemon_fixture.h"
#include "keylib/key_lock.h"
#include "keylib/presets.h"
#include "testsupport/test_lock_place.h"

namespace e2e {
namespace {

constexpr gid_t kKeyGroup = 64997;
constexpr gid_t kNodeGroup = 64996;  // may open the key's node, not the shared lock
constexpr uid_t kKeyUsers[] = {61201, 61202};
constexpr uid_t kOutsider = 61203;
constexpr uid_t kSeatUser = 61204;
constexpr int kCommandsPerHammer = 150;

// In a child: drops root for uid, with these extra groups only.
void BecomeUser(uid_t uid, const std::vector<gid_t>& groups) {
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 ||
      ::setuid(uid) != 0 || ::geteuid() != uid) {
    _exit(90);
  }
}

class CrossUser : public KeyDaemonTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/keylib-lockplace-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    place_ = keylib_test::MakeTestLockPlace(scratch_, kKeyGroup);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  // The path of key 0 as root sees it, its node root:nodeGroup 0660; root's
  // first lock makes the shared lock file.
  std::string StartSharedKey(gid_t nodeGroup = kKeyGroup) {
    if (!StartKeys({"driver:0 longid=seq"}, keylib::presets::Lockinfo(), nodeGroup)) return {};
    keylib::LinuxPlatform os(daemon().tree(), daemon().mountPoint());
    os.SetLockPlace(place_);
    os.ReleaseNamedLock(os.AcquireNamedLock("zelk"));
    return Locate(0);
  }

  // A child that reads the long ID again and again as uid (root: 0); its exit
  // status counts the failed commands.
  pid_t Hammer(uid_t uid, const std::string& path) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (uid != 0) BecomeUser(uid, {kKeyGroup});
    keylib::LinuxPlatform os(daemon().tree(), daemon().mountPoint());
    os.SetLockPlace(place_);
    const int failures = ReadLongIdRepeatedly(os, path, kCommandsPerHammer);
    _exit(failures > 80 ? 80 : failures);
  }

  // Two root processes and two key-group users at once: every exchange alone.
  void HammerFromRootAndUsers(const std::string& path) {
    const std::vector<pid_t> children = {Hammer(0, path), Hammer(0, path),
                                         Hammer(kKeyUsers[0], path), Hammer(kKeyUsers[1], path)};
    for (pid_t child : children) {
      ASSERT_GT(child, 0);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    EXPECT_EQ(daemon().Overlaps(), 0);
    const std::string status = daemon().Read("status");
    EXPECT_NE(status.find("commands=" + std::to_string(4 * kCommandsPerHammer)), std::string::npos)
        << status;
  }

  std::string scratch_;
  keylib::KeyLockPlace place_;
};

TEST_F(CrossUser, RootAndKeyGroupUsersHammeringOneKeyNeverOverlap) {
  const std::string path = StartSharedKey();
  if (path.empty()) return;
  HammerFromRootAndUsers(path);
}

// What an outsider (not in the key group) tries, in a child: exit 0 when he
// could neither open the key nor the lock, nor take any lock through the library.
[[noreturn]] void OutsiderTries(const std::string& keyFile, const keylib::KeyLockPlace& place,
                                int readyPipe) {
  BecomeUser(kOutsider, {});
  // What decided the lock's place before: a private directory in /tmp.
  for (const char* planted : {"/tmp/keylib-0", "/tmp/keylib-61201"}) ::mkdir(planted, 0777);
  int code = 0;
  if (::open(keyFile.c_str(), O_RDWR | O_CLOEXEC) >= 0) code |= 1;
  const std::string lockFile = place.sharedDirectory + "/zelk.lock";
  if (::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC) >= 0) code |= 2;
  keylib::LinuxPlatform os;
  os.SetLockPlace(place);
  if (os.AcquireNamedLock("zelk") != keylib::kInvalidLock) code |= 4;
  if (::write(readyPipe, &code, sizeof code) != sizeof code) _exit(91);
  for (;;) ::pause();  // stays alive, holding whatever he got, while the others run
}

TEST_F(CrossUser, OutsiderCanNeitherHoldNorBlockTheLockAndHisTmpPlantsChangeNothing) {
  const std::string path = StartSharedKey();
  if (path.empty()) return;
  std::vector<std::string> plantedBefore;
  for (const char* planted : {"/tmp/keylib-0", "/tmp/keylib-61201"}) {
    if (std::filesystem::exists(planted)) plantedBefore.emplace_back(planted);
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t outsider = ::fork();
  ASSERT_GE(outsider, 0);
  if (outsider == 0) OutsiderTries(daemon().mountPoint() + "/MyTokvar0", place_, ready[1]);
  int code = -1;
  ASSERT_EQ(::read(ready[0], &code, sizeof code), static_cast<ssize_t>(sizeof code));
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(code, 0) << "1: opened the key, 2: opened the lock file, 4: took a lock";

  HammerFromRootAndUsers(path);

  ::kill(outsider, SIGKILL);
  ::waitpid(outsider, nullptr, 0);
  for (const char* planted : {"/tmp/keylib-0", "/tmp/keylib-61201"}) {
    if (std::find(plantedBefore.begin(), plantedBefore.end(), planted) == plantedBefore.end()) {
      ::rmdir(planted);
    }
  }
}

// The seat's user next to root and the key group: the key's node is
// root:kNodeGroup 0660, the shared lock root:kKeyGroup 0660, so the seat's
// user (kNodeGroup only) reaches the node and takes only his own lock.
class SeatUser : public CrossUser {
 protected:
  void SetUp() override {
    CrossUser::SetUp();
    const std::string own = place_.userDirectories + "/" + std::to_string(kSeatUser);
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chown(own.c_str(), kSeatUser, kSeatUser), 0);
  }

  // In a child: drops root for uid; exits 89 when what the test models does
  // not hold (the seat's user must open the node but not the shared lock).
  void Become(uid_t uid) {
    if (uid == 0) return;
    if (uid != kSeatUser) {
      BecomeUser(uid, {kKeyGroup, kNodeGroup});
      return;
    }
    BecomeUser(uid, {kNodeGroup});
    const std::string lockFile = place_.sharedDirectory + "/zelk.lock";
    const int lock = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    const int node = ::open((daemon().mountPoint() + "/MyTokvar0").c_str(), O_RDWR | O_CLOEXEC);
    if (lock >= 0 || node < 0) _exit(89);
    ::close(node);
  }

  pid_t Hammer(uid_t uid, const std::string& path) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    Become(uid);
    keylib::LinuxPlatform os(daemon().tree(), daemon().mountPoint());
    os.SetLockPlace(place_);
    const int failures = ReadLongIdRepeatedly(os, path, kCommandsPerHammer);
    _exit(failures > 80 ? 80 : failures);
  }

  // In a child: takes the locks of an exchange as the library does, starts
  // the exchange, says so on readyFd and waits to be killed.
  [[noreturn]] void HoldMidExchange(uid_t uid, const std::string& path, int readyFd) {
    Become(uid);
    keylib::LinuxPlatform os(daemon().tree(), daemon().mountPoint());
    os.SetLockPlace(place_);
    const keylib::OsHandle key = os.Open(path.c_str(), keylib::kKeyOpenRequest);
    if (key == keylib::kInvalidOsHandle) _exit(88);
    const keylib::ExchangeLockGuard locked(os, key);
    const uint8_t block[16] = {0xA5, 0, 0, 0, 4, 0, 0x80, 0x28};
    os.Write(key, block, sizeof block);
    (void)!::write(readyFd, "x", 1);
    for (;;) ::pause();
  }
};

int ExitStatus(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SeatUser, RootKeyGroupAndSeatUserHammeringOneKeyNeverOverlap) {
  const std::string path = StartSharedKey(kNodeGroup);
  if (path.empty()) return;
  const std::vector<uid_t> users = {0, 0, kKeyUsers[0], kSeatUser, kSeatUser};
  std::vector<pid_t> children;
  for (uid_t uid : users) children.push_back(Hammer(uid, path));
  for (std::size_t i = 0; i < children.size(); ++i) {
    ASSERT_GT(children[i], 0);
    EXPECT_EQ(ExitStatus(children[i]), 0) << "uid " << users[i];
  }
  const std::string status = daemon().Read("status");
  EXPECT_EQ(daemon().Overlaps(), 0) << status;
  EXPECT_NE(status.find("commands=" + std::to_string(users.size() * kCommandsPerHammer)),
            std::string::npos)
      << status;
}

// Whoever holds the key mid-exchange and is killed, the other side goes on:
// the node's lock goes with the dead process's descriptor.
TEST_F(SeatUser, AHolderKilledMidExchangeNeverBlocksTheOthers) {
  const std::string path = StartSharedKey(kNodeGroup);
  if (path.empty()) return;
  const std::string node = daemon().mountPoint() + "/MyTokvar0";
  for (const auto& [holderUid, waiterUid] :
       std::vector<std::pair<uid_t, uid_t>>{{kSeatUser, 0}, {0, kSeatUser}}) {
    SCOPED_TRACE("holder " + std::to_string(holderUid));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) HoldMidExchange(holderUid, path, ready[1]);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    // The holder has the node's lock: nobody else gets it now.
    const int probe = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(probe);

    const pid_t waiter = Hammer(waiterUid, path);  // queues up behind the holder
    ASSERT_GT(waiter, 0);
    ::kill(holder, SIGKILL);
    EXPECT_EQ(ExitStatus(holder), -1);
    EXPECT_EQ(ExitStatus(waiter), 0);
  }
}

}  // namespace
}  // namespace e2e
