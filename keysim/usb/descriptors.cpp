#include "keysim/usb/descriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include "keylib/protocol.h"
#include "keysim/usb/control.h"

namespace keysim::usb {
namespace {

constexpr uint8_t kEndpointIn = 0x81;
constexpr uint8_t kEndpointOut = 0x02;

struct Blob {
  std::vector<uint8_t> bytes;
  void Add(std::initializer_list<uint8_t> list) { bytes.insert(bytes.end(), list); }
  void Add32(uint32_t value) {
    uint8_t le[4];
    keylib::StoreLe32(le, value);
    bytes.insert(bytes.end(), le, le + 4);
  }
};

void AddInterface(Blob& blob, uint8_t endpoints, uint8_t cls, uint8_t subclass, uint8_t protocol) {
  blob.Add({USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, endpoints, cls, subclass, protocol, 0});
}

void AddEndpoint(Blob& blob, uint8_t address, uint8_t type, uint16_t maxPacket, uint8_t interval) {
  blob.Add({USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, type, static_cast<uint8_t>(maxPacket & 0xFF),
            static_cast<uint8_t>(maxPacket >> 8), interval});
}

// One speed's descriptors; returns how many descriptors it added.
uint32_t AddSpeed(Blob& blob, GadgetKind kind, bool highSpeed) {
  if (kind == GadgetKind::Storage) {
    const uint16_t packet = highSpeed ? 512 : 64;
    AddInterface(blob, 2, USB_CLASS_MASS_STORAGE, 0x06, 0x50);  // SCSI transparent, bulk only
    AddEndpoint(blob, kEndpointIn, USB_ENDPOINT_XFER_BULK, packet, 0);
    AddEndpoint(blob, kEndpointOut, USB_ENDPOINT_XFER_BULK, packet, 0);
    return 3;
  }
  AddInterface(blob, 1, USB_CLASS_HID, 0, 0);
  const auto hid = HidClassDescriptor();
  blob.bytes.insert(blob.bytes.end(), hid.begin(), hid.end());
  // 10 ms at full speed; 2^(4-1) microframes = 1 ms at high speed.
  AddEndpoint(blob, kEndpointIn, USB_ENDPOINT_XFER_INT, 64, highSpeed ? 4 : 10);
  return 3;
}

}  // namespace

std::vector<uint8_t> FunctionDescriptors(GadgetKind kind) {
  Blob speeds;
  const uint32_t fullCount = AddSpeed(speeds, kind, false);
  const uint32_t highCount = AddSpeed(speeds, kind, true);
  Blob blob;
  blob.Add32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  blob.Add32(static_cast<uint32_t>(5 * 4 + speeds.bytes.size()));
  blob.Add32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  blob.Add32(fullCount);
  blob.Add32(highCount);
  blob.bytes.insert(blob.bytes.end(), speeds.bytes.begin(), speeds.bytes.end());
  return blob.bytes;
}

std::vector<uint8_t> FunctionStrings() {
  Blob blob;
  blob.Add32(FUNCTIONFS_STRINGS_MAGIC);
  blob.Add32(16);
  blob.Add32(0);  // strings
  blob.Add32(0);  // languages
  return blob.bytes;
}

}  // namespace keysim::usb
