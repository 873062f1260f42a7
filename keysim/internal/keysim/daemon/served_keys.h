// The keys one daemon serves, with what the control files report about them.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keysim/frontends.h"
#include "keysim/key_description.h"
#include "keysim/key_model.h"

namespace keysim {

struct ServedKey {
  KeyDescription description;
  std::string fileName;
  std::unique_ptr<EmulatedKey> key;
  std::unique_ptr<HidDevice> hid;  // HID keys only; one device state per key
};

class ServedKeys {
 public:
  explicit ServedKeys(const std::vector<KeyDescription>& descriptions);

  // The group of the key files, -1 for root-only files.
  long keyGroup = -1;

  std::size_t size() const { return keys_.size(); }
  ServedKey& at(std::size_t index) { return keys_[index]; }
  // The present key serving that file name, or nullptr.
  ServedKey* FindPresent(std::string_view fileName);

  // "overlaps=N commands=M" over all keys, then one line per key.
  std::string StatusText() const;
  // One line per 16 bytes that reached a key: "<file> <route> XX XX ...".
  std::string WireText() const;
  // Runs one control line ("unplug <file>", "plug <file>", "clear-wire");
  // false when unknown.
  bool Control(std::string_view line, std::string& error);

 private:
  std::vector<ServedKey> keys_;
};

}  // namespace keysim
