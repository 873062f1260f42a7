// One key lock for every process that may reach a key, whoever runs it: root
// and users of the key group hammering one emulated key never overlap; a user
// who may not reach keys can neither hold nor block the lock, and what he
// plants in /tmp changes nothing.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "key_daemon_fixture.h"
#include "test_lock_place.h"
#include "lockinfo/library_settings.h"

namespace e2e {
namespace {

constexpr gid_t kKeyGroup = 64997;
constexpr uid_t kKeyUsers[] = {61201, 61202};
constexpr uid_t kOutsider = 61203;
constexpr int kCommandsEach = 150;

// In a child: drops root for uid, with the key group as its only extra group
// when asked.
void BecomeUser(uid_t uid, bool inKeyGroup) {
  const gid_t groups[] = {kKeyGroup};
  if (::setgroups(inKeyGroup ? 1 : 0, groups) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 ||
      ::geteuid() != uid) {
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

  // The path of key 0 as root sees it; root's first lock makes the shared lock file.
  std::string StartSharedKey() {
    if (!StartKeys({"driver:0 longid=seq"}, lockinfo::LibrarySettings(), kKeyGroup)) return {};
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
    if (uid != 0) BecomeUser(uid, true);
    keylib::LinuxPlatform os(daemon().tree(), daemon().mountPoint());
    os.SetLockPlace(place_);
    const int failures = ReadLongIdRepeatedly(os, path, kCommandsEach);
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
    EXPECT_NE(status.find("commands=" + std::to_string(4 * kCommandsEach)), std::string::npos)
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
  BecomeUser(kOutsider, false);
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

}  // namespace
}  // namespace e2e
