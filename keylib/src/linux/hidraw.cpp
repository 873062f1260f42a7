// HID feature reports and attributes through hidraw.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "keylib/linux/linux_internal.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/linux/posix_io.h"

namespace keylib {

namespace {

// The length travels in the ioctl number's 14-bit size field.
constexpr std::size_t kMaxFeatureSize = (1u << 14) - 1;

bool UsableReport(OsHandle handle, const uint8_t* report, std::size_t size) {
  return handle >= 0 && report != nullptr && size != 0 && size <= kMaxFeatureSize;
}

int FeatureIoctl(OsHandle handle, unsigned long request, void* report) {
  return RetryInterrupted([&] { return ::ioctl(handle, request, report); });
}

bool RawInfo(int fd, uint16_t& vendorId, uint16_t& productId) {
  hidraw_devinfo info{};
  if (::ioctl(fd, HIDIOCGRAWINFO, &info) != 0) return false;
  vendorId = static_cast<uint16_t>(info.vendor);
  productId = static_cast<uint16_t>(info.product);
  return true;
}

}  // namespace

bool LinuxPlatform::LoadHid() { return true; }

bool LinuxPlatform::HidSetFeature(OsHandle handle, const uint8_t* report, std::size_t size) {
  if (!UsableReport(handle, report, size)) return false;
  return FeatureIoctl(handle, HIDIOCSFEATURE(size), const_cast<uint8_t*>(report)) >= 0;
}

HidGetOutcome LinuxPlatform::HidGetFeature(OsHandle handle, uint8_t* report, std::size_t size) {
  if (!UsableReport(handle, report, size)) return HidGetOutcome::Failed;
  if (FeatureIoctl(handle, HIDIOCGFEATURE(size), report) >= 0) return HidGetOutcome::Done;
  return errno == ETIMEDOUT || errno == EAGAIN ? HidGetOutcome::TimedOut : HidGetOutcome::Failed;
}

bool LinuxPlatform::HidGetAttributes(OsHandle handle, uint16_t& vendorId, uint16_t& productId) {
  if (handle < 0) return false;
  if (RawInfo(handle, vendorId, productId)) return true;
  // A handle opened without access rights (O_PATH) takes no ioctl.
  struct stat node {};
  if (::fstat(handle, &node) != 0) return false;
  if (S_ISCHR(node.st_mode)) {
    // A hidraw node: its ids are in sysfs, found by the device number, so no
    // read permission on the node is needed.
    std::string uevent = sysRoot_ + "/dev/char/" + std::to_string(major(node.st_rdev)) + ":" +
                         std::to_string(minor(node.st_rdev)) + "/device/uevent";
    std::optional<std::string> text = linuxos::ReadAttribute(uevent);
    return text && linuxos::ParseHidId(*text, vendorId, productId);
  }
  // A node served from user space (a file system): ask it through a
  // read-only handle on the same file.
  std::string self = "/proc/self/fd/" + std::to_string(handle);
  const FileDescriptor reopened(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!reopened.valid()) {
    lastError_ = errno;
    return false;
  }
  return RawInfo(reopened.get(), vendorId, productId);
}

}  // namespace keylib
