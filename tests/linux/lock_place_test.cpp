// Where the key lock is taken: the shared lock in a root-owned directory,
// made as the system's set-up makes it; anything unsafe about that place
// makes the library fall back to the user's own lock and say so, and the
// place is judged anew on every lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keylib/diagnostics.h"
#include "keylib/linux/linux_platform.h"
#include "temp_tree.h"
#include "testsupport/test_lock_place.h"

namespace {

using keylib::KeyLockPlace;
using keylib::LinuxPlatform;
using keylib_test::TempTree;

// Takes the key lock as root inside a temporary directory tree and checks whether it was taken,
// which lock file appeared and what the diagnostic sink received. The fixture builds the place,
// installs the sink and gives the place to the platform object. Tests then alter the shared
// directory or the lock file and call TakeLock. One platform object serves a whole test, so the
// message counts also cover what it remembers from one lock to the next.
constexpr gid_t kKeyGroup = 64998;
// Has to differ from 0, the user the tests run as. chown takes the bare number, so no such account
// need exist.
constexpr uid_t kOtherUser = 61234;

class LockPlaceTest : public testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and keeps the test body from running, but TearDown still runs.
    if (::geteuid() != 0) GTEST_SKIP() << "the shared key lock needs a root-owned directory: run as root";
    place_ = keylib_test::MakeTestLockPlace(tree_.Root(), kKeyGroup);
    // The lambda holds a pointer to this fixture, so TearDown has to replace it before said_ is
    // destroyed.
    keylib::SetDiagnosticSink([this](const std::string& line) { said_.push_back(line); });
    os_.SetLockPlace(place_);
  }
  void TearDown() override { keylib::SetDiagnosticSink({}); }

  // Takes and releases the lock; true when it was taken at all.
  bool TakeLock() {
    keylib::LockHandle lock = os_.AcquireNamedLock("zelk");
    // Also reached with kInvalidLock, so the release has to accept that value. The lock file is
    // expected to outlast the release, since tests look for it afterwards.
    os_.ReleaseNamedLock(lock);
    return lock != keylib::kInvalidLock;
  }
  std::string Shared() const { return place_.sharedDirectory + "/zelk.lock"; }
  std::string Own() const {
    return place_.userDirectories + "/" + std::to_string(::geteuid()) + "/zelk.lock";
  }

  // Declared first and so destroyed last, after os_, which works inside this tree.
  TempTree tree_;
  KeyLockPlace place_;
  LinuxPlatform os_;
  std::vector<std::string> said_;
};

TEST_F(LockPlaceTest, RootMakesTheSharedLockForItselfAndTheKeyGroupOnly) {
  std::filesystem::remove(place_.sharedDirectory);  // a missing directory is made too
  ASSERT_TRUE(TakeLock());
  struct stat info {};
  ASSERT_EQ(::lstat(place_.sharedDirectory.c_str(), &info), 0);
  // The mask keeps the setuid, setgid and sticky bits along with the permissions, so a directory
  // left at 01755 would fail too.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::lstat(Shared().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, kKeyGroup);
  EXPECT_TRUE(said_.empty());
  // Shows that the shared lock was the one taken, with no detour through the user's own.
  EXPECT_FALSE(std::filesystem::exists(Own()));
}

// The first three spoil the directory, the other four the lock file in it.
enum class Unsafe { DirectoryWritableByAll, DirectoryOfAnotherUser, DirectoryIsALink,
                    LockIsALink, LockOpenToAll, LockOfAnotherUser, LockIsAFifo };

struct UnsafeCase {
  const char* name;
  Unsafe unsafe;
};
// googletest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.name; }

// LockPlaceTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UnsafeSharedPlace : public LockPlaceTest, public testing::WithParamInterface<UnsafeCase> {
 protected:
  // Returns void because the ASSERT macros leave a function with a plain return.
  void Spoil(Unsafe unsafe) {
    const std::string& dir = place_.sharedDirectory;
    const std::string elsewhere = tree_.MakeDir("elsewhere");
    switch (unsafe) {
      // The sticky bit, as on /tmp, must not excuse a directory that everyone can write to.
      case Unsafe::DirectoryWritableByAll: ::chmod(dir.c_str(), 01777); break;
      case Unsafe::DirectoryOfAnotherUser: ASSERT_EQ(::chown(dir.c_str(), kOtherUser, 0), 0); break;
      case Unsafe::DirectoryIsALink:
        // create_symlink fails on a name that exists, and remove takes a directory only while it
        // is empty, so this has to come before any lock.
        std::filesystem::remove(dir);
        std::filesystem::create_symlink(elsewhere, dir);
        break;
      case Unsafe::LockIsALink:
        tree_.Write("elsewhere/victim", "");
        std::filesystem::create_symlink(elsewhere + "/victim", Shared());
        break;
      case Unsafe::LockOpenToAll: tree_.Write("shared/zelk.lock", ""); ::chmod(Shared().c_str(), 0666); break;
      // Group and mode are those of a proper shared lock, kKeyGroup and 0660, which leaves the
      // owner as the only thing wrong.
      case Unsafe::LockOfAnotherUser:
        tree_.Write("shared/zelk.lock", "");
        ASSERT_EQ(::chown(Shared().c_str(), kOtherUser, kKeyGroup), 0);
        ::chmod(Shared().c_str(), 0660);
        break;
      case Unsafe::LockIsAFifo: ASSERT_EQ(::mkfifo(Shared().c_str(), 0660), 0); break;
    }
  }
};

TEST_P(UnsafeSharedPlace, FallsBackToTheUsersOwnLockAndSaysSo) {
  Spoil(GetParam().unsafe);
  ASSERT_TRUE(TakeLock());
  EXPECT_TRUE(std::filesystem::exists(Own()));
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_NE(said_[0].find("shared key lock can't be used"), std::string::npos) << said_[0];
  // Matters for DirectoryIsALink, where a lock made through the link would land here.
  EXPECT_FALSE(std::filesystem::exists(tree_.Path("elsewhere/zelk.lock")));
  ASSERT_TRUE(TakeLock());
  EXPECT_EQ(said_.size(), 1u);  // said once, not on every exchange
}

INSTANTIATE_TEST_SUITE_P(
    KeyLock, UnsafeSharedPlace,
    testing::Values(UnsafeCase{"DirectoryWritableByAll", Unsafe::DirectoryWritableByAll},
                    UnsafeCase{"DirectoryOfAnotherUser", Unsafe::DirectoryOfAnotherUser},
                    UnsafeCase{"DirectoryIsALink", Unsafe::DirectoryIsALink},
                    UnsafeCase{"LockIsALink", Unsafe::LockIsALink},
                    UnsafeCase{"LockOpenToAll", Unsafe::LockOpenToAll},
                    UnsafeCase{"LockOfAnotherUser", Unsafe::LockOfAnotherUser},
                    UnsafeCase{"LockIsAFifo", Unsafe::LockIsAFifo}),
    [](const testing::TestParamInfo<UnsafeCase>& param) { return std::string(param.param.name); });

TEST_F(LockPlaceTest, WithNoSafePlaceAtAllTheExchangeRunsUnlockedAndItIsSaid) {
  ::chmod(place_.sharedDirectory.c_str(), 0777);
  // Takes the fallback away as well: the platform is expected not to create this parent directory
  // itself, so no lock is left to take.
  std::filesystem::remove_all(place_.userDirectories);
  EXPECT_FALSE(TakeLock());
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_NE(said_[0].find("no key lock can be taken"), std::string::npos) << said_[0];
}

// A long-running process checks the place again on every lock: a directory
// swapped for a link to another user's directory after the first lock is
// not used.
TEST_F(LockPlaceTest, DirectorySwappedUnderARunningProcessIsNotTrusted) {
  ASSERT_TRUE(TakeLock());
  EXPECT_TRUE(said_.empty());
  const std::string planted = tree_.MakeDir("planted");
  ASSERT_EQ(::chown(planted.c_str(), kOtherUser, kOtherUser), 0);
  // Moved, not deleted, so that the same directory can be put back below.
  std::filesystem::rename(place_.sharedDirectory, tree_.Path("moved"));
  std::filesystem::create_symlink(planted, place_.sharedDirectory);
  ASSERT_TRUE(TakeLock());
  EXPECT_FALSE(std::filesystem::exists(planted + "/zelk.lock"));
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(Own()));

  // Removes the link itself, not the directory it points to.
  std::filesystem::remove(place_.sharedDirectory);  // set right again
  std::filesystem::rename(tree_.Path("moved"), place_.sharedDirectory);
  ASSERT_TRUE(TakeLock());
  // said_ is never cleared: one line for the fallback and one for the return to the shared lock.
  ASSERT_EQ(said_.size(), 2u);
  EXPECT_NE(said_[1].find("in use again"), std::string::npos);
}

}  // namespace
