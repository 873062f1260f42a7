// Key paths mapped onto device nodes; opening, reading and writing them.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>

#include "keylib/linux_platform.h"
#include "linux_internal.h"

namespace keylib {
namespace linuxos {
namespace {

constexpr const char* kDevicePrefix = "\\\\.\\";
constexpr const char* kInterfacePrefix = "\\\\?\\";
constexpr const char* kDriverName = "MyTokvar";

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string> SplitFields(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    fields.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

std::optional<DeviceTarget> ParseDevicePath(const std::string& rest) {
  if (rest.size() == 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    return DeviceTarget{DeviceKind::Volume, std::string(1, letter)};
  }
  std::string prefix(kDriverName);
  if (rest.rfind(prefix, 0) != 0) return std::nullopt;
  std::string number = rest.substr(prefix.size());
  if (number.empty() || number.size() > 3) return std::nullopt;
  for (char c : number) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return DeviceTarget{DeviceKind::Driver, rest};
}

// usbstor#disk&ven_..#<name>#{guid} or hid#vid_..#<name>#{guid}; the name is
// taken from the right, so a '#' inside the descriptive field does no harm.
std::optional<DeviceTarget> ParseInterfacePath(const std::string& rest) {
  std::vector<std::string> fields = SplitFields(rest, '#');
  if (fields.size() < 4) return std::nullopt;
  const std::string& bus = fields.front();
  const std::string& guid = fields.back();
  const std::string& name = fields[fields.size() - 2];
  const std::string& description = fields[1];
  DeviceKind kind;
  if (EqualsIgnoringCase(bus, "usbstor") && EqualsIgnoringCase(guid, kDiskInterfaceGuid) &&
      StartsWithIgnoringCase(description, "disk&ven_")) {
    kind = DeviceKind::Disk;
  } else if (EqualsIgnoringCase(bus, "hid") && EqualsIgnoringCase(guid, kHidInterfaceGuid) &&
             StartsWithIgnoringCase(description, "vid_")) {
    kind = DeviceKind::Hid;
  } else {
    return std::nullopt;
  }
  if (!IsPlainName(name)) return std::nullopt;
  return DeviceTarget{kind, name};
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

bool IsPlainName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string::npos;
}

std::optional<DeviceTarget> ParseKeyPath(const std::string& path) {
  std::string devicePrefix(kDevicePrefix);
  std::string interfacePrefix(kInterfacePrefix);
  if (path.rfind(devicePrefix, 0) == 0) return ParseDevicePath(path.substr(devicePrefix.size()));
  if (path.rfind(interfacePrefix, 0) == 0) return ParseInterfacePath(path.substr(interfacePrefix.size()));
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
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}

namespace {

OsHandle OpenNode(const std::string& node, int flags, int& lastError) {
  int fd;
  do {
    fd = ::open(node.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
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

OsHandle LinuxPlatform::Open(const char* path, const OpenRequest& request) {
  lastError_ = ENOENT;  // a text of no key path form names no device
  if (path == nullptr) return kInvalidOsHandle;
  std::optional<linuxos::DeviceTarget> target = linuxos::ParseKeyPath(path);
  if (!target) return kInvalidOsHandle;
  int flags = linuxos::AccessFlags(request.access) | O_CLOEXEC | O_NOCTTY;
  if (target->kind == linuxos::DeviceKind::Driver || target->kind == linuxos::DeviceKind::Hid) {
    return OpenNode(devRoot_ + "/" + target->name, flags, lastError_);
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
    OsHandle handle = OpenNode(devRoot_ + "/" + generic, flags, lastError_);
    if (handle != kInvalidOsHandle) return handle;
  }
  return OpenNode(devRoot_ + "/" + block, flags, lastError_);
}

void LinuxPlatform::Close(OsHandle handle) {
  if (handle >= 0) ::close(handle);
}

long LinuxPlatform::Write(OsHandle handle, const uint8_t* bytes, std::size_t count) {
  if (handle < 0 || (bytes == nullptr && count != 0)) return -1;
  ssize_t done;
  do {
    done = ::write(handle, bytes, count);
  } while (done < 0 && errno == EINTR);
  return static_cast<long>(done);
}

long LinuxPlatform::Read(OsHandle handle, uint8_t* buffer, std::size_t count) {
  if (handle < 0 || (buffer == nullptr && count != 0)) return -1;
  ssize_t done;
  do {
    done = ::read(handle, buffer, count);
  } while (done < 0 && errno == EINTR);
  return static_cast<long>(done);
}

}  // namespace keylib
