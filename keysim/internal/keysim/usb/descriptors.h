// The FunctionFS descriptor and string blobs of a key's one interface, for
// full and high speed.
#pragma once
#include <cstdint>
#include <vector>

namespace keysim::usb {

enum class GadgetKind { Storage, Hid };

// Endpoint files of the function, in the order of the descriptors:
// storage ep1 bulk in, ep2 bulk out; HID ep1 interrupt in.
std::vector<uint8_t> FunctionDescriptors(GadgetKind kind);
// No strings: the interface has no name of its own.
std::vector<uint8_t> FunctionStrings();

}  // namespace keysim::usb
