// The one way files in the current directory ("KeyInfo.txt", "ServerLog.txt")
// are opened: what another user may have planted under the name is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "keylib/linux/posix_io.h"
#include "keylib/linux/regular_file.h"
#include "temp_tree.h"

namespace {

using keylib_test::TempTree;

// Checks which files OpenRegularFile agrees to open and which errno it leaves when it refuses. The
// parameterised test plants a real file under the name and opens it; the last test hands
// FileRefusal invented stat records, so it needs neither files nor root.
constexpr uid_t kOtherOwner = 65534;

enum class PlantedBeforeOpen { Nothing, HardLinkToVictim, OtherOwner };

struct RefusalCase {
  const char* name;
  PlantedBeforeOpen planted;
  int error;  // 0: the file opens
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RegularFile : public testing::TestWithParam<RefusalCase> {};

TEST_P(RegularFile, OpensOnlyAFileOfItsOwnWithOneName) {
  const RefusalCase& c = GetParam();
  // Only root can give a file away with chown, so this case cannot be set up by another user.
  if (c.planted == PlantedBeforeOpen::OtherOwner && ::geteuid() != 0) GTEST_SKIP() << "the owner rule is root's";
  TempTree tree;
  const std::string victim = tree.Write("victim", "victim's bytes");
  const std::string name = tree.Path("KeyInfo.txt");
  switch (c.planted) {
    case PlantedBeforeOpen::Nothing: tree.Write("KeyInfo.txt", "old"); break;
    // The link raises the file's link count to 2, which is what the EMLINK case rests on.
    case PlantedBeforeOpen::HardLinkToVictim: ASSERT_EQ(::link(victim.c_str(), name.c_str()), 0); break;
    case PlantedBeforeOpen::OtherOwner:
      tree.Write("KeyInfo.txt", "old");
      ASSERT_EQ(::chown(name.c_str(), kOtherOwner, kOtherOwner), 0);
      break;
  }
  // Cleared so that a value left by the setup calls cannot pass for the refusal's own error.
  errno = 0;
  const keylib::FileDescriptor fd(keylib::OpenRegularFile(name.c_str(), O_RDWR | O_CREAT, 0644));
  EXPECT_EQ(fd.valid(), c.error == 0);
  if (c.error != 0) {
    EXPECT_EQ(errno, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CurrentDirectory, RegularFile,
    testing::Values(RefusalCase{"RegularFile", PlantedBeforeOpen::Nothing, 0},
                    RefusalCase{"HardLink", PlantedBeforeOpen::HardLinkToVictim, EMLINK},
                    RefusalCase{"OtherOwnerAsRoot", PlantedBeforeOpen::OtherOwner, EPERM}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

// The rules themselves, for whoever runs the tests.
TEST(FileRefusal, RootUsesOnlyItsOwnFilesEveryoneOnlySingleNamedRegularFiles) {
  // The owner counts only for euid 0: owner 1000 is refused to root with EPERM, while owner 65534
  // is accepted for euid 1000. Two links or a type other than a regular file are refused to both.
  const struct {
    mode_t type;
    nlink_t links;
    uid_t owner;
    uid_t euid;
    int error;
  } cases[] = {
      {S_IFREG, 1, 0, 0, 0},          {S_IFREG, 1, 1000, 1000, 0},   {S_IFREG, 1, kOtherOwner, 1000, 0},
      {S_IFREG, 2, 0, 0, EMLINK},     {S_IFREG, 2, 1000, 1000, EMLINK}, {S_IFREG, 1, 1000, 0, EPERM},
      {S_IFIFO, 1, 0, 0, EINVAL},     {S_IFCHR, 1, 1000, 1000, EINVAL},
  };
  for (const auto& c : cases) {
    struct stat info {};
    // Permission bits are added as in a real st_mode, so the rule has to pick out the type bits
    // before comparing.
    info.st_mode = c.type | 0644;
    info.st_nlink = c.links;
    info.st_uid = c.owner;
    EXPECT_EQ(keylib::FileRefusal(info, c.euid), c.error)
        << "links " << c.links << " owner " << c.owner << " euid " << c.euid;
  }
}

}  // namespace
