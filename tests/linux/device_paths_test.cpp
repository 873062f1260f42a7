// Key paths open the device node they name under the device root, and
// nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "temp_tree.h"

namespace {

using keylib::LinuxPlatform;
using keylib_test::InodeOf;
using keylib_test::TempTree;

// Runs LinuxPlatform on plain files in a temporary tree that takes the place of the device root,
// so no real key is needed. The tests follow a handle through its life: a Windows-style path is
// matched to a node, the node is opened in the mode asked for, then read, written or locked, and
// closed. One test also lists the driver nodes and lets KeyLibrary search them. The two GUIDs end
// the disk and HID forms of a path, and a path that carries the wrong one is refused.
constexpr const char* kDiskGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kHidGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

struct PathCase {
  std::string path;
  const char* node;  // expected node under the device root, nullptr: refused
};

// In the long forms the node name stands between the last two # signs. It has to be found from the
// end: "disk&ven_a#b&prod_c#sdb#" has an extra # in the vendor part and still means sdb. Prefix
// and GUID match in either case. An empty name, "..", a name with a slash, a missing GUID and a
// plain file path are all refused.
TEST(DevicePaths, EachFormOpensItsNodeAndNothingEscapesTheDeviceRoot) {
  TempTree tree;
  // The device root is two levels down, so "../../etc" would reach a real file.
  std::string devRoot = tree.MakeDir("a/b/dev");
  for (const char* node : {"MyTokvar3", "sdb", "hidraw0"}) tree.Write(std::string("a/b/dev/") + node, "x");
  // These files exist so that an escape would succeed and be noticed: from a/b/dev, "../../etc"
  // leads to a/etc and "../outside" to a/b/outside. Without them such a path would fail to open
  // anyway and prove nothing.
  tree.Write("a/etc", "outside");
  tree.Write("a/b/outside", "outside");
  LinuxPlatform os(tree.Path("sys"), devRoot);

  const std::string usb = "\\\\?\\usbstor#disk&ven_tokvar&prod_tokvarco._&rev_2.00#";
  const PathCase cases[] = {
      {"\\\\.\\MyTokvar3", "MyTokvar3"},
      {"\\\\.\\MyTokvar4", nullptr},
      {usb + "sdb#" + kDiskGuid, "sdb"},
      {"\\\\?\\USBSTOR#DISK&VEN_TOKVAR&PROD_TOKVARCO._&REV_2.00#sdb#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}",
       "sdb"},
      {"\\\\?\\usbstor#disk&ven_a#b&prod_c#sdb#" + std::string(kDiskGuid), "sdb"},
      {std::string("\\\\?\\hid#vid_1234&pid_5678#hidraw0#") + kHidGuid, "hidraw0"},
      {usb + "../../etc#" + kDiskGuid, nullptr},
      {usb + "..#" + kDiskGuid, nullptr},
      {usb + "#" + kDiskGuid, nullptr},
      {usb + "sdb#" + kHidGuid, nullptr},
      {usb + "sdb", nullptr},
      {std::string("\\\\?\\hid#vid_1234&pid_5678#../outside#") + kHidGuid, nullptr},
      {std::string("\\\\?\\hid#vid_1234&pid_5678#hidraw0#") + kDiskGuid, nullptr},
      {"\\\\.\\MyTokvar3/../../../etc", nullptr},
      {"\\\\.\\..\\..\\etc", nullptr},
      {"\\\\.\\sdb", nullptr},
      {devRoot + "/sdb", nullptr},
      {"MyTokvar3", nullptr},
      {"", nullptr},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    keylib::OsHandle fd = os.Open(c.path.c_str(), keylib::kKeyOpenRequest);
    if (c.node == nullptr) {
      EXPECT_EQ(fd, keylib::kInvalidOsHandle);
    } else {
      ASSERT_NE(fd, keylib::kInvalidOsHandle);
      // The nodes all hold the same "x", so the inode, not the content, tells which one was
      // opened.
      EXPECT_EQ(InodeOf(fd), InodeOf(devRoot + "/" + c.node));
    }
    // Refused paths come here too, with kInvalidOsHandle.
    os.Close(fd);
  }
}

// The search lists the device root instead of opening 256 names; only the
// names it would have opened count, as written (the system tells case apart).
TEST(DevicePaths, DriverDevicesAreListedAsTheSearchWouldOpenThem) {
  TempTree tree;
  const std::string devRoot = tree.MakeDir("dev");
  for (const char* node : {"MyTokvar3", "MyTokvar12", "MyTokvar007", "MyTokvar256", "MyTokvarX", "mytokvar5", "sdb"})
    tree.Write(std::string("dev/") + node, "x");
  LinuxPlatform os(tree.Path("sys"), devRoot);

  std::vector<std::string> listed;
  ASSERT_TRUE(os.ListDevices(keylib::kDriverDevicePrefix, 64, listed));
  std::sort(listed.begin(), listed.end());
  const std::string p = keylib::kDriverDevicePrefix;
  EXPECT_EQ(listed, (std::vector<std::string>{p + "007", p + "12", p + "256", p + "3", p + "X"}));

  std::vector<std::string> ignored;
  EXPECT_FALSE(os.ListDevices(keylib::kDriverDevicePrefix, 4, ignored)) << "more than the limit";
  EXPECT_FALSE(os.ListDevices("\\\\?\\usbstor#", 64, ignored)) << "not a device name";
  EXPECT_FALSE(LinuxPlatform(tree.Path("sys"), tree.Path("none")).ListDevices(keylib::kDriverDevicePrefix, 64, ignored));

  keylib::KeyLibrary lib(os, keylib::presets::Lockinfo());
  char path[keylib::kKeyPathSize];
  std::vector<std::string> found;
  for (int32_t n = 0;; ++n) {
    int32_t counter = 0;
    if (lib.ScanDriverDevices(n, counter, path) != keylib::kResultSuccess) break;
    found.emplace_back(path);
  }
  EXPECT_EQ(found, (std::vector<std::string>{p + "3", p + "12"}));
}

TEST(DevicePaths, AccessBitsChooseTheOpenMode) {
  TempTree tree;
  tree.Write("dev/MyTokvar0", "");
  LinuxPlatform os(tree.Path("sys"), tree.Path("dev"));
  struct {
    uint32_t access;
    int mode;
  } const cases[] = {
      {keylib::kGenericRead | keylib::kGenericWrite, O_RDWR},
      {keylib::kGenericRead, O_RDONLY},
      {keylib::kGenericWrite, O_WRONLY},
      {0, O_PATH},
  };
  for (const auto& c : cases) {
    keylib::OpenRequest request = keylib::kKeyOpenRequest;
    request.access = c.access;
    keylib::OsHandle fd = os.Open("\\\\.\\MyTokvar0", request);
    ASSERT_NE(fd, keylib::kInvalidOsHandle);
    int flags = fcntl(fd, F_GETFL);
    // O_RDONLY is 0, so the access mode bits alone could not tell an O_PATH descriptor from a
    // read-only one; the flag is tested by itself.
    if (c.mode == O_PATH) {
      EXPECT_NE(flags & O_PATH, 0);
    } else {
      EXPECT_EQ(flags & O_ACCMODE, c.mode);
    }
    // Keeps the device from staying open in a program started by exec.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    os.Close(fd);
  }
}

TEST(DevicePaths, DriverDeviceIsWrittenAndReadAsAFile) {
  TempTree tree;
  tree.Write("dev/MyTokvar1", "");
  LinuxPlatform os(tree.Path("sys"), tree.Path("dev"));
  const uint8_t block[16] = {0xA5, 0, 0, 0, 0, 0, 0x80, 0x10};
  keylib::OsHandle writer = os.Open("\\\\.\\MyTokvar1", keylib::kKeyOpenRequest);
  ASSERT_NE(writer, keylib::kInvalidOsHandle);
  EXPECT_EQ(os.Write(writer, block, sizeof block), 16);
  os.Close(writer);

  uint8_t back[32] = {};
  // A second open starts at offset 0, while the writer's offset had moved to 16. The read asks for
  // 32 bytes and must report the 16 that are there.
  keylib::OsHandle reader = os.Open("\\\\.\\MyTokvar1", keylib::kKeyOpenRequest);
  EXPECT_EQ(os.Read(reader, back, sizeof back), 16);
  EXPECT_EQ(std::memcmp(back, block, sizeof block), 0);
  os.Close(reader);
  EXPECT_EQ(os.Write(keylib::kInvalidOsHandle, block, sizeof block), -1);
}

TEST(DevicePaths, NeverHandsOutAStandardStreamDescriptor) {
  TempTree tree;
  tree.Write("dev/MyTokvar0", "");
  LinuxPlatform os(tree.Path("sys"), tree.Path("dev"));
  // POSIX gives out the lowest free descriptor, so with 0 closed a plain open would return 0.
  // Standard input is put back before the check, so a failure does not leave the other tests
  // without it.
  const int savedStdin = ::dup(0);
  ::close(0);  // the next open would land on descriptor 0
  const keylib::OsHandle handle = os.Open("\\\\.\\MyTokvar0", keylib::kKeyOpenRequest);
  ::dup2(savedStdin, 0);
  ::close(savedStdin);
  EXPECT_GT(handle, 2);
  os.Close(handle);
}

// The device's lock is flock(2) on the node, bounded by the wait: another
// open that holds it past the wait makes the device busy, one that lets go
// during the wait lets the exchange in.
TEST(DevicePaths, TheDeviceLockWaitsForAnotherOpenOnlyAsLongAsItIsAsked) {
  using std::chrono::milliseconds;
  TempTree tree;
  tree.Write("dev/MyTokvar2", "");
  LinuxPlatform os(tree.Path("sys"), tree.Path("dev"));
  const keylib::OsHandle mine = os.Open("\\\\.\\MyTokvar2", keylib::kKeyOpenRequest);
  ASSERT_NE(mine, keylib::kInvalidOsHandle);
  // flock belongs to the open file description, so two separate opens compete even within one
  // process. A dup of mine would share its lock and never block it.
  const int other = ::open(tree.Path("dev/MyTokvar2").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(os.LockDevice(mine, milliseconds(100)), keylib::DeviceLockOutcome::Busy);
  // Busy may be reported only after the full wait, not at the first refusal.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));

  // Lets go after 50 ms, far inside the 10000 ms allowed below, so the second attempt has to wait
  // and then succeed.
  std::thread letGo([&] {
    std::this_thread::sleep_for(milliseconds(50));
    ::flock(other, LOCK_UN);
  });
  EXPECT_EQ(os.LockDevice(mine, milliseconds(10000)), keylib::DeviceLockOutcome::Locked);
  // Joined before other is used again here, so the unlock cannot fall between the checks that
  // follow.
  letGo.join();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);  // mine holds it now
  os.UnlockDevice(mine);
  // Succeeds only if UnlockDevice really released the lock, as mine is still open at this point.
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  os.Close(mine);
  // A handle that cannot be locked at all is told apart from one that is merely busy, even with a
  // wait of zero.
  EXPECT_EQ(os.LockDevice(keylib::kInvalidOsHandle, milliseconds(0)),
            keylib::DeviceLockOutcome::Unlockable);
}

}  // namespace
