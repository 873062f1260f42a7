// The wire log file: every 16 bytes that reached a key, appended as they come,
// in the daemon's form "<name> <route> XX XX ...".
#pragma once
#include <mutex>
#include <string>

#include "keylib/linux/posix_io.h"
#include "keysim/key_model.h"

namespace keysim::usb {

class WireLog {
 public:
  // Creates or empties the file, without following a link. Without a path
  // the log is off and every call does nothing.
  bool Open(const std::string& path, std::string& error);
  // Appends the key's records from index written on, and moves written on.
  void Sync(const std::string& name, const EmulatedKey& key, std::size_t& written);
  // Empties the file.
  void Clear();

 private:
  std::mutex mutex_;
  keylib::FileDescriptor fd_;
};

}  // namespace keysim::usb
