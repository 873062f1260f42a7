// The text that describes one emulated key to the daemon, e.g.
//   driver:0 id=12345678 version=17 longid=seq runtime=0,56250000
//   hid:hidraw0 vid=1209 pid=0001 timeouts=3
//   storage rev=2.00
// The format is documented in keysim/README.md; mass-storage keys are served
// by keysim-usb only (keysim/usb/README.md).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "key_model.h"
#include "keylib/settings.h"

namespace keysim {

enum class KeyKind { Driver, Hid, Storage };

struct KeyDescription {
  KeyKind kind = KeyKind::Driver;
  int number = 0;  // driver device number 0..255, the N of hidrawN, or the n of storage:<n>
  KeyValues values;
  KeyFaults faults;
  uint16_t vendorId = keylib::kDefaultHidVendorId;
  uint16_t productId = keylib::kDefaultHidProductId;  // a mass-storage key: 0x0002
  std::string revision = "1.00";  // INQUIRY product revision of a mass-storage key

  // The file the daemon serves for this key: MyTokvar<n> or hidraw<N>
  // (storage<n> for a mass-storage key, which the daemon does not serve).
  std::string FileName() const;
};

// Parses one description. On failure returns false and says why in error.
bool ParseKeyDescription(std::string_view text, KeyDescription& key, std::string& error);

// Parses a whole configuration text: one description per line, blank lines
// and text after '#' ignored. Errors name the line number.
bool ParseKeyConfig(std::string_view text, std::vector<KeyDescription>& keys,
                    std::string& error);

// Reads a configuration file and parses it as ParseKeyConfig does; errors
// name the file.
bool ReadKeyConfigFile(const std::string& path, std::vector<KeyDescription>& keys,
                       std::string& error);

// Fails when two descriptions would serve the same file.
bool CheckDistinctFiles(const std::vector<KeyDescription>& keys, std::string& error);

}  // namespace keysim
