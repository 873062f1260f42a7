// A private sysfs-like tree with an entry per emulated HID key, laid out as
// the Linux backend reads it: <tree>/class/hidraw/hidrawN/device/uevent
// holding HID_ID=0003:0000VVVV:0000PPPP.
#pragma once
#include <string>
#include <vector>

#include "keysim/key_description.h"

namespace keysim {

// The uevent text of a HID key.
std::string HidUeventText(const KeyDescription& key);

// Creates the entries of the HID keys (directories as needed). Returns false
// and says why in error when a file can't be written.
bool CreateHidEntries(const std::string& tree, const std::vector<KeyDescription>& keys,
                      std::string& error);
// Removes what CreateHidEntries made (the tree root itself is left).
void RemoveHidEntries(const std::string& tree, const std::vector<KeyDescription>& keys);

}  // namespace keysim
