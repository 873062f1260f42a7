// One command (ReadIdVersion) through the library against the same system
// calls made by hand, over real hidraw and real SG_IO: run in the guest kernel
// with keys from keysim-usb (bench/guest/guest-bench.sh). The two sides take
// turns, round after round, so that both meet the same load; the medians and
// their ratio are printed.
//
// Usage: guest_bench [ROUNDS]   (default 200)
#include <fcntl.h>
#include <linux/hidraw.h>
#include <scsi/sg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"

namespace {

constexpr std::size_t kReportSize = 1049;
// The library's shared lock, taken the way it takes it: directory and file
// opened anew without following links and judged by fstat.
constexpr const char* kLockDirectory = "/run/keytools";
constexpr const char* kLockName = "zelk.lock";
// ReadIdVersion's block: four bytes to receive; the reply frame holds them and
// then the result byte (0xFB when done) and four detail bytes.
constexpr uint8_t kBlock[16] = {0xA5, 0, 0, 0, 4, 0, 0x80, 0x28};
constexpr std::size_t kFrameSize = 4 + 5;

// The kernel name inside an interface path: "...#hidraw0#{guid}" -> "hidraw0".
std::string NodeName(const std::string& path) {
  std::size_t end = path.rfind('#');
  std::size_t start = end == std::string::npos ? end : path.rfind('#', end - 1);
  return start == std::string::npos ? "" : path.substr(start + 1, end - start - 1);
}

// The disk's SCSI generic node, from the link sg makes beside the device.
std::string GenericNodeOf(const std::string& disk) {
  char target[256];
  const ssize_t length =
      ::readlink(("/sys/class/block/" + disk + "/device/generic").c_str(), target, sizeof target - 1);
  if (length <= 0) return "";
  const std::string text(target, static_cast<std::size_t>(length));
  return "/dev/" + text.substr(text.find_last_of('/') + 1);
}

int LockDirect() {
  struct stat status {};
  const int directory = ::open(kLockDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::fstat(directory, &status);
  const int lock = ::openat(directory, kLockName, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  ::fstat(lock, &status);
  ::close(directory);
  ::flock(lock, LOCK_EX);
  return lock;
}

void UnlockDirect(int lock) {
  ::flock(lock, LOCK_UN);
  ::close(lock);
}

// open, lock, set feature, get feature, unlock, close: the library's calls by hand.
bool HidDirect(const std::string& node) {
  uint8_t report[kReportSize] = {};
  std::copy(std::begin(kBlock), std::end(kBlock), report);
  int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  const int lock = LockDirect();
  report[0] = 2;
  bool ok = ::ioctl(fd, HIDIOCSFEATURE(kReportSize), report) >= 0;
  report[0] = 1;
  ok = ok && ::ioctl(fd, HIDIOCGFEATURE(kReportSize), report) >= 0 && report[4] == 0xFB;
  UnlockDirect(lock);
  ::close(fd);
  return ok;
}

bool PassThrough(int fd, uint8_t opcode, uint8_t* data, unsigned length) {
  uint8_t cdb[16];
  std::copy(std::begin(kBlock), std::end(kBlock), cdb);
  cdb[0] = opcode;
  cdb[1] = 0xFE;
  uint8_t sense[24];
  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.cmd_len = sizeof cdb;
  header.cmdp = cdb;
  header.mx_sb_len = sizeof sense;
  header.sbp = sense;
  header.dxfer_direction = length == 0 ? SG_DXFER_NONE : SG_DXFER_FROM_DEV;
  header.dxfer_len = length;
  header.dxferp = data;
  header.timeout = 100000;
  return ::ioctl(fd, SG_IO, &header) == 0 && header.status == 0 && header.host_status == 0 &&
         header.driver_status == 0;
}

// generic node look-up, open, lock, SG_IO send phase, SG_IO reply read, unlock, close.
bool ScsiDirect(const std::string& disk) {
  uint8_t frame[kFrameSize] = {};
  int fd = ::open(GenericNodeOf(disk).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const int lock = LockDirect();
  bool ok = PassThrough(fd, 0xDD, nullptr, 0) && PassThrough(fd, 0xD1, frame, sizeof frame) && frame[4] == 0xFB;
  UnlockDirect(lock);
  ::close(fd);
  return ok;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Microseconds(const std::function<bool()>& call, bool& ok) {
  auto start = std::chrono::steady_clock::now();
  ok = call() && ok;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Library and direct calls in turns, which one goes first alternating.
bool Compare(const char* route, const std::function<bool()>& library, const std::function<bool()>& direct,
             int rounds) {
  std::vector<double> libraryTimes, directTimes;
  bool ok = true;
  for (int i = -5; i < rounds && ok; ++i) {  // five rounds of warming up
    double first = Microseconds(i % 2 == 0 ? library : direct, ok);
    double second = Microseconds(i % 2 == 0 ? direct : library, ok);
    if (i < 0) continue;
    libraryTimes.push_back(i % 2 == 0 ? first : second);
    directTimes.push_back(i % 2 == 0 ? second : first);
  }
  if (!ok) {
    std::printf("%-6s failed\n", route);
    return false;
  }
  double lib = Median(libraryTimes), bare = Median(directTimes);
  std::printf("%-6s library %8.0f us   direct %8.0f us   ratio %.3f   (medians of %d rounds)\n", route, lib, bare,
              lib / bare, rounds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  keylib::LinuxPlatform os;
  keylib::KeyLibrary library(os, keylib::presets::Lockprep());
  char hidPath[keylib::kKeyPathSize] = {};
  char diskPath[keylib::kKeyPathSize] = {};
  int32_t counter = 0;
  if (library.LocateHidKey(0, counter, hidPath) != keylib::kResultSuccess ||
      library.LocateKey(0, diskPath) != keylib::kResultSuccess) {
    std::fprintf(stderr, "guest_bench: needs a HID key and a mass-storage key found by its disk interface\n");
    return 1;
  }
  const std::string hidraw = "/dev/" + NodeName(hidPath);
  const std::string disk = NodeName(diskPath);
  auto readWith = [&library](const char* path) {
    return [&library, path] {
      uint32_t id = 0;
      int32_t version = 0;
      return library.ReadIdVersion(id, version, path, true) == keylib::kResultSuccess;
    };
  };
  bool ok = Compare("hid", readWith(hidPath), [&] { return HidDirect(hidraw); }, rounds);
  ok = Compare("sg_io", readWith(diskPath), [&] { return ScsiDirect(disk); }, rounds) && ok;
  return ok ? 0 : 1;
}
