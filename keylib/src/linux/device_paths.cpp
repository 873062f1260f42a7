// Key paths mapped onto device nodes; opening, reading and writing them.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "keylib/ascii.h"
#include "keylib/key_lock.h"
#include "keylib/linux/linux_internal.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/linux/mount_table.h"
#include "keylib/linux/posix_io.h"

namespace keylib {
namespace linuxos {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kInterfacePrefix = "\\\\?\\";
constexpr std::string_view kDriverName = "MyTokvar";
constexpr std::size_t kMaxDriverNumberDigits = 3;

std::optional<DeviceTarget> ParseDevicePath(std::string_view rest) {
  if (rest.size() == 2 && IsAsciiLetter(rest[0]) && rest[1] == ':') {
    return DeviceTarget{DeviceKind::Volume, std::string(1, AsciiUpper(rest[0]))};
  }
  if (rest.substr(0, kDriverName.size()) != kDriverName) return std::nullopt;
  const std::string_view number = rest.substr(kDriverName.size());
  if (number.empty() || number.size() > kMaxDriverNumberDigits) return std::nullopt;
  for (char c : number) {
    if (!IsAsciiDigit(c)) return std::nullopt;
  }
  return DeviceTarget{DeviceKind::Driver, std::string(rest)};
}

// usbstor#disk&ven_..#<name>#{guid} or hid#vid_..#<name>#{guid}: at least four
// fields; the name is taken from the right, so a '#' inside the descriptive
// field does no harm.
std::optional<DeviceTarget> ParseInterfacePath(std::string_view rest) {
  const std::size_t first = rest.find('#');
  const std::size_t last = rest.rfind('#');
  if (first == std::string_view::npos || last == first) return std::nullopt;
  const std::size_t beforeLast = rest.rfind('#', last - 1);
  if (beforeLast == first) return std::nullopt;
  const std::size_t second = rest.find('#', first + 1);
  const std::string_view bus = rest.substr(0, first);
  const std::string_view description = rest.substr(first + 1, second - first - 1);
  const std::string_view name = rest.substr(beforeLast + 1, last - beforeLast - 1);
  const std::string_view guid = rest.substr(last + 1);
  DeviceKind kind;
  if (EqualsIgnoringAsciiCase(bus, "usbstor") && EqualsIgnoringAsciiCase(guid, kDiskInterfaceGuid) &&
      StartsWithIgnoringAsciiCase(description, "disk&ven_")) {
    kind = DeviceKind::Disk;
  } else if (EqualsIgnoringAsciiCase(bus, "hid") && EqualsIgnoringAsciiCase(guid, kHidInterfaceGuid) &&
             StartsWithIgnoringAsciiCase(description, "vid_")) {
    kind = DeviceKind::Hid;
  } else {
    return std::nullopt;
  }
  if (!IsPlainName(name)) return std::nullopt;
  return DeviceTarget{kind, std::string(name)};
}

int AccessFlags(uint32_t access) {
  bool read = (access & kGenericRead) != 0;
  bool write = (access & kGenericWrite) != 0;
  if (read && write) return O_RDWR;
  if (read) return O_RDONLY;
  if (write) return O_WRONLY;
  return O_PATH;
}

}  // namespace

bool IsPlainName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

std::optional<DeviceTarget> ParseKeyPath(std::string_view path) {
  if (path.substr(0, kDevicePrefix.size()) == kDevicePrefix) return ParseDevicePath(path.substr(kDevicePrefix.size()));
  if (path.substr(0, kInterfacePrefix.size()) == kInterfacePrefix)
    return ParseInterfacePath(path.substr(kInterfacePrefix.size()));
  return std::nullopt;
}

// Handle 0 means "no handle" to the library (CloseKey leaves it alone), so a
// descriptor that landed on a closed standard stream is moved above them.
int AboveStandardStreams(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

}  // namespace linuxos

LinuxPlatform::LinuxPlatform(std::string sysRoot, std::string devRoot)
    : LinuxPlatform(sysRoot, std::move(devRoot), sysRoot == "/sys" ? "/proc" : "") {}

LinuxPlatform::LinuxPlatform(std::string sysRoot, std::string devRoot, std::string procRoot)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)), procRoot_(std::move(procRoot)) {}

LinuxPlatform::~LinuxPlatform() = default;

namespace {

// Opens <devRoot>/<name>; the path is put together on the stack, as a search
// opens 256 of them.
OsHandle OpenNode(const std::string& devRoot, std::string_view name, int flags, int& lastError) {
  char node[PATH_MAX];
  if (devRoot.size() + 1 + name.size() >= sizeof node) {
    lastError = ENAMETOOLONG;
    return kInvalidOsHandle;
  }
  std::memcpy(node, devRoot.data(), devRoot.size());
  node[devRoot.size()] = '/';
  std::memcpy(node + devRoot.size() + 1, name.data(), name.size());
  node[devRoot.size() + 1 + name.size()] = '\0';
  const int fd = RetryInterrupted([&] { return ::open(node, flags); });
  if (fd < 0) {
    lastError = errno;
    return kInvalidOsHandle;
  }
  return static_cast<OsHandle>(linuxos::AboveStandardStreams(fd));
}

}  // namespace

std::string LinuxPlatform::DeviceFileName(const char* keyPath) {
  if (keyPath == nullptr) return {};
  std::optional<linuxos::DeviceTarget> target = linuxos::ParseKeyPath(keyPath);
  if (!target) return {};
  if (target->kind != linuxos::DeviceKind::Volume) return devRoot_ + "/" + target->name;
  std::string drive = target->name + ":";
  const DriveVolume* volume = linuxos::VolumeForDrive(DriveVolumes(), drive.c_str());
  return volume == nullptr ? std::string() : devRoot_ + "/" + volume->name;
}

bool LinuxPlatform::ListDevices(std::string_view prefix, std::size_t limit, std::vector<std::string>& paths) {
  // Device names ("\\.\Name") are files of the device directory; nothing
  // else a key path names lives in one directory.
  if (prefix.substr(0, linuxos::kDevicePrefix.size()) != linuxos::kDevicePrefix) return false;
  const std::string_view namePrefix = prefix.substr(linuxos::kDevicePrefix.size());
  if (namePrefix.find('/') != std::string_view::npos) return false;
  std::optional<std::vector<std::string>> names = linuxos::ListDirectoryStartingWith(devRoot_, namePrefix, limit);
  if (!names) return false;
  for (const std::string& name : *names) paths.push_back(std::string(linuxos::kDevicePrefix) + name);
  return true;
}

OsHandle LinuxPlatform::Open(const char* path, const OpenRequest& request) {
  lastError_ = ENOENT;  // a text of no key path form names no device
  if (path == nullptr) return kInvalidOsHandle;
  std::optional<linuxos::DeviceTarget> target = linuxos::ParseKeyPath(path);
  if (!target) return kInvalidOsHandle;
  int flags = linuxos::AccessFlags(request.access) | O_CLOEXEC | O_NOCTTY;
  if (target->kind == linuxos::DeviceKind::Driver || target->kind == linuxos::DeviceKind::Hid) {
    return OpenNode(devRoot_, target->name, flags, lastError_);
  }
  std::string block = target->name;
  std::string disk = target->name;
  if (target->kind == linuxos::DeviceKind::Volume) {
    std::string drive = target->name + ":";
    const DriveVolume* volume = linuxos::VolumeForDrive(DriveVolumes(), drive.c_str());
    if (volume == nullptr) return kInvalidOsHandle;
    block = volume->name;
    disk = volume->parentDisk.empty() ? volume->name : volume->parentDisk;
  }
  flags |= O_NONBLOCK;  // a drive without a medium still opens
  // Vendor commands pass the disk's SCSI generic node opened read-write; on
  // the block node only with CAP_SYS_RAWIO. The block node stays the way in
  // when there is no generic node or it doesn't open.
  std::string generic = linuxos::ScsiGenericName(sysRoot_, disk);
  if (!generic.empty()) {
    OsHandle handle = OpenNode(devRoot_, generic, flags, lastError_);
    if (handle != kInvalidOsHandle) return handle;
  }
  return OpenNode(devRoot_, block, flags, lastError_);
}

void LinuxPlatform::Close(OsHandle handle) {
  if (handle >= 0) ::close(handle);
}

linuxos::FileLockOutcome linuxos::LockWithin(int fd, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  std::chrono::microseconds pause = kFirstBusyPause;
  for (;;) {
    if (RetryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0)
      return FileLockOutcome::Locked;
    if (errno != EWOULDBLOCK) return FileLockOutcome::Unlockable;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return FileLockOutcome::Busy;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestBusyPause);
  }
}

DeviceLockOutcome LinuxPlatform::LockDevice(OsHandle handle, std::chrono::milliseconds wait) {
  if (handle < 0) return DeviceLockOutcome::Unlockable;
  switch (linuxos::LockWithin(handle, wait)) {
    case linuxos::FileLockOutcome::Locked: return DeviceLockOutcome::Locked;
    case linuxos::FileLockOutcome::Busy: return DeviceLockOutcome::Busy;
    case linuxos::FileLockOutcome::Unlockable: break;
  }
  return DeviceLockOutcome::Unlockable;
}

void LinuxPlatform::UnlockDevice(OsHandle handle) {
  if (handle >= 0) ::flock(handle, LOCK_UN);
}

long LinuxPlatform::Write(OsHandle handle, const uint8_t* bytes, std::size_t count) {
  if (handle < 0 || (bytes == nullptr && count != 0)) return -1;
  return static_cast<long>(RetryInterrupted([&] { return ::write(handle, bytes, count); }));
}

long LinuxPlatform::Read(OsHandle handle, uint8_t* buffer, std::size_t count) {
  if (handle < 0 || (buffer == nullptr && count != 0)) return -1;
  return static_cast<long>(RetryInterrupted([&] { return ::read(handle, buffer, count); }));
}

}  // namespace keylib
