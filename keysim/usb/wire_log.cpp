#include "keysim/usb/wire_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace keysim::usb {

bool WireLog::Open(const std::string& path, std::string& error) {
  if (path.empty()) return true;
  fd_ = keylib::FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd_.valid()) {
    error = "cannot write the wire log " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void WireLog::Sync(const std::string& name, const EmulatedKey& key, std::size_t& written) {
  std::lock_guard lock(mutex_);
  if (!fd_.valid()) return;
  const std::vector<WireRecord> records = key.wireLog();
  std::string text;
  for (std::size_t i = written; i < records.size(); ++i) text += WireLine(name, records[i]);
  written = records.size();
  if (!text.empty()) (void)!::write(fd_.get(), text.data(), text.size());
}

void WireLog::Clear() {
  std::lock_guard lock(mutex_);
  if (fd_.valid()) (void)!::ftruncate(fd_.get(), 0);
}

}  // namespace keysim::usb
