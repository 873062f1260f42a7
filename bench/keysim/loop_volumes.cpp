#include "loop_volumes.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "keylib/linux/posix_io.h"

namespace keytools_bench {
namespace {

constexpr off_t kSmallVolumeBytes = 16 << 20;    // unmounted: no key's geometry fits
constexpr off_t kMountedVolumeBytes = 160 << 20;  // mounted: large enough that only the mount table can tell
constexpr int kAttachAttempts = 8;        // others may take the free node first
constexpr int kNodesLookedAt = 1024;      // loop nodes beyond are taken for ones this set made
constexpr int kRemoveAttempts = 1000;
constexpr useconds_t kRemoveWaitMicroseconds = 10000;

std::string LoopNode(int number) { return "/dev/loop" + std::to_string(number); }

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool NodeExists(int number) {
  struct stat info {};
  return ::stat(LoopNode(number).c_str(), &info) == 0;
}

// Attaches file to a free loop device; its number, or -1. existing holds the
// nodes there were before the set was made; created says whether this one is new.
int Attach(const std::string& file, const std::set<int>& existing, bool& created, std::string& error) {
  const keylib::FileDescriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  const keylib::FileDescriptor backing(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (!control.valid() || !backing.valid()) {
    error = std::string("loop-control or image: ") + std::strerror(errno);
    return -1;
  }
  for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);  // makes a node when none is free
    if (number < 0) break;
    created = existing.count(number) == 0;
    {
      const keylib::FileDescriptor loop(::open(LoopNode(number).c_str(), O_RDWR | O_CLOEXEC));
      struct loop_config config {};
      config.fd = static_cast<uint32_t>(backing.get());
      if (loop.valid() && ::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0) return number;
    }
    // Another process took it first: a node made for this attempt goes again.
    if (created) ::ioctl(control.get(), LOOP_CTL_REMOVE, number);
  }
  error = std::string("no free loop device: ") + std::strerror(errno);
  return -1;
}

void Detach(int number, bool created) {
  {
    const keylib::FileDescriptor loop(::open(LoopNode(number).c_str(), O_RDWR | O_CLOEXEC));
    if (loop.valid()) ::ioctl(loop.get(), LOOP_CLR_FD, 0);
  }
  if (!created) return;
  const keylib::FileDescriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  // The detach completes when the last opener closes, and after an unmount
  // the kernel may take a while on a busy machine: wait up to 10 s.
  for (int attempt = 0; attempt < kRemoveAttempts && control.valid(); ++attempt) {
    if (::ioctl(control.get(), LOOP_CTL_REMOVE, number) == 0 || errno != EBUSY) return;
    ::usleep(kRemoveWaitMicroseconds);
  }
  std::fprintf(stderr, "could not remove %s: %s\n", LoopNode(number).c_str(), std::strerror(errno));
}

}  // namespace

std::unique_ptr<LoopVolumes> LoopVolumes::Make(int count, bool smallOnly, std::string& error) {
  std::unique_ptr<LoopVolumes> set(new LoopVolumes);
  char pattern[] = "/tmp/keytools-bench-volumes-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    error = "no scratch directory";
    return nullptr;
  }
  set->directory_ = pattern;
  for (int number = 0; number < kNodesLookedAt; ++number) {
    if (NodeExists(number)) set->existingNodes_.insert(number);
  }
  for (int index = 0; index < count; ++index) {
    if (!set->Add(index, smallOnly, error)) return nullptr;  // the destructor undoes the rest
  }
  return set;
}

bool LoopVolumes::Add(int index, bool smallOnly, std::string& error) {
  const std::string file = directory_ + "/volume" + std::to_string(index) + ".img";
  const int kind = smallOnly ? 0 : index % 3;  // 0 unmounted, 1 vfat, 2 ext4
  {
    const keylib::FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() || ::ftruncate(fd.get(), kind == 0 ? kSmallVolumeBytes : kMountedVolumeBytes) != 0) {
      error = "image " + file + ": " + std::strerror(errno);
      return false;
    }
  }
  files_.push_back(file);
  const bool formatted = kind == 0 || Run(kind == 1 ? "mkfs.fat -s 8 '" + file + "'" : "mkfs.ext4 -q -F '" + file + "'");
  if (!formatted) {
    error = "mkfs failed (dosfstools and e2fsprogs needed)";
    return false;
  }
  bool created = false;
  const int number = Attach(file, existingNodes_, created, error);
  if (number < 0) return false;
  loops_.push_back({number, created});
  volumes_.push_back({LoopNode(number), "", kind == 1, kind != 0});
  if (kind == 0) {
    ++unmounted;
    return true;
  }
  const std::string point = directory_ + "/mnt" + std::to_string(index);
  std::filesystem::create_directories(point);
  if (::mount(LoopNode(number).c_str(), point.c_str(), kind == 1 ? "vfat" : "ext4", 0, nullptr) != 0) {
    if (errno != ENODEV) {
      error = "mount " + point + ": " + std::strerror(errno);
      return false;
    }
    ++unmounted;  // this kernel has no such file system
    return true;
  }
  mountPoints_.push_back(point);
  volumes_.back().mountPoint = point;
  ++(kind == 1 ? vfat : ext4);
  return true;
}

LoopVolumes::~LoopVolumes() {
  for (auto point = mountPoints_.rbegin(); point != mountPoints_.rend(); ++point) ::umount2(point->c_str(), 0);
  for (auto loop = loops_.rbegin(); loop != loops_.rend(); ++loop) Detach(loop->number, loop->created);
  for (const std::string& file : files_) ::unlink(file.c_str());
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

}  // namespace keytools_bench
