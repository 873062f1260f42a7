#include "keysim/usb/gadget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace keysim::usb {
namespace {

constexpr const char* kGadgetRoot = "/sys/kernel/config/usb_gadget";

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// configfs attributes and FunctionFS descriptors are taken in one write or
// not at all: a short write is a failure, never a part to continue from.
bool WriteWhole(int fd, const void* bytes, std::size_t size) {
  return keylib::RetryInterrupted([&] { return ::write(fd, bytes, size); }) == static_cast<ssize_t>(size);
}

bool WriteAttribute(const std::string& path, const std::string& text, std::string& error) {
  keylib::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid() || !WriteWhole(fd.get(), text.data(), text.size())) {
    error = Reason("cannot write " + path);
    return false;
  }
  return true;
}

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string Gadget::Dir() const { return std::string(kGadgetRoot) + "/" + spec_.name; }

bool Gadget::Made(const std::string& path, std::string& error) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    error = Reason("cannot make " + path);
    return false;
  }
  made_.push_back(path);
  return true;
}

bool Gadget::MakeConfigfs(std::string& error) {
  const std::string dir = Dir();
  const std::string function = dir + "/functions/ffs." + spec_.name;
  const std::string config = dir + "/configs/c.1";
  if (!Made(dir, error)) return false;
  bool ok = WriteAttribute(dir + "/idVendor", Hex4(spec_.vendorId), error) &&
            WriteAttribute(dir + "/idProduct", Hex4(spec_.productId), error) &&
            WriteAttribute(dir + "/bcdDevice", "0x0100", error) &&
            WriteAttribute(dir + "/bcdUSB", "0x0200", error) && Made(dir + "/strings/0x409", error) &&
            WriteAttribute(dir + "/strings/0x409/manufacturer", "Tokvar", error) &&
            WriteAttribute(dir + "/strings/0x409/product", spec_.product, error) &&
            WriteAttribute(dir + "/strings/0x409/serialnumber", spec_.name, error) &&
            Made(config, error) && WriteAttribute(config + "/MaxPower", "100", error) &&
            Made(config + "/strings/0x409", error) &&
            WriteAttribute(config + "/strings/0x409/configuration", "key", error) &&
            Made(function, error);
  if (!ok) return false;
  const std::string link = config + "/ffs." + spec_.name;
  if (::symlink(function.c_str(), link.c_str()) != 0) {
    error = Reason("cannot link " + link);
    return false;
  }
  made_.push_back(link);
  return true;
}

bool Gadget::MountFunctionFs(std::string& error) {
  if (!Made(spec_.mountDir, error)) return false;
  if (::mount(spec_.name.c_str(), spec_.mountDir.c_str(), "functionfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              nullptr) != 0) {
    error = Reason("cannot mount FunctionFS on " + spec_.mountDir);
    return false;
  }
  mounted_ = true;
  ep0_ = keylib::FileDescriptor(::open((spec_.mountDir + "/ep0").c_str(), O_RDWR | O_CLOEXEC));
  if (!ep0_.valid()) {
    error = Reason("cannot open ep0");
    return false;
  }
  const std::vector<uint8_t> descriptors = FunctionDescriptors(spec_.kind);
  const std::vector<uint8_t> strings = FunctionStrings();
  if (!WriteWhole(ep0_.get(), descriptors.data(), descriptors.size()) ||
      !WriteWhole(ep0_.get(), strings.data(), strings.size())) {
    error = Reason("FunctionFS refused the descriptors");
    return false;
  }
  return true;
}

bool Gadget::OpenEndpoints(std::string& error) {
  const std::size_t count = spec_.kind == GadgetKind::Storage ? 2 : 1;
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string path = spec_.mountDir + "/ep" + std::to_string(i);
    keylib::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
      error = Reason("cannot open " + path);
      return false;
    }
    endpoints_.push_back(std::move(fd));
  }
  return true;
}

bool Gadget::Create(std::string& error) {
  return MakeConfigfs(error) && MountFunctionFs(error) && OpenEndpoints(error);
}

bool Gadget::Bind(std::string& error) {
  if (!WriteAttribute(Dir() + "/UDC", spec_.udc, error)) return false;
  bound_ = true;
  return true;
}

void Gadget::Unbind() {
  if (!bound_) return;
  std::string ignored;
  WriteAttribute(Dir() + "/UDC", "\n", ignored);
  bound_ = false;
}

Gadget::~Gadget() {
  Unbind();
  endpoints_.clear();
  ep0_ = keylib::FileDescriptor();
  if (mounted_) ::umount2(spec_.mountDir.c_str(), MNT_DETACH);
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    if (IsDirectory(*it)) {
      ::rmdir(it->c_str());
    } else {
      ::unlink(it->c_str());
    }
  }
}

std::vector<std::string> FreeDummyControllers() {
  std::vector<std::string> names;
  DIR* dir = ::opendir("/sys/class/udc");
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("dummy_udc.", 0) != 0) continue;
    // A controller with a gadget bound names its driver in "function".
    FILE* function = std::fopen(("/sys/class/udc/" + name + "/function").c_str(), "r");
    int first = function == nullptr ? EOF : std::fgetc(function);
    if (function != nullptr) std::fclose(function);
    if (first == EOF || first == '\n') names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

}  // namespace keysim::usb
