// keysim-usb's parsers of what a USB host sends: command wrappers and the
// SCSI commands in them, and control requests with their data stages, in any
// order, against one mass-storage key and one HID key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_bytes.h"
#include "keylib/settings.h"
#include "keysim/usb/bot.h"
#include "keysim/usb/control.h"
#include "keysim/usb/key_volume.h"
#include "keysim/usb/scsi_disk.h"

namespace {

using namespace keysim::usb;

struct Keys {
  keysim::EmulatedKey storageKey, hidKey;
  keysim::MassStorageDevice storage{storageKey, "2.00"};
  KeyVolume volume;
  ScsiDisk disk{storage, volume};
  keysim::HidDevice hid{hidKey, keylib::kDefaultHidVendorId, keylib::kDefaultHidProductId};
  HidControl hidControl{hid};
};

void CommandWrapper(FuzzedDataProvider& in, Keys& keys) {
  const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(kCbwSize);
  const auto cbw = ParseCbw(bytes);
  if (!cbw) return;
  const std::span<const uint8_t> cdb(cbw->cdb.data(), cbw->cdbLength);
  const TransferPlan plan = PlanTransfer(*cbw, keys.disk.ShapeOf(cdb));
  if (plan.deviceLength + plan.fillLength != cbw->dataLength) __builtin_trap();
  std::vector<uint8_t> data(plan.deviceLength);
  keytools_fuzz::FillFromInput(in, data.data(), data.size());
  if (plan.execute) keys.disk.Execute(cdb, data);
  BuildCsw(cbw->tag, plan.residue, kCswPassed);
}

void ControlRequest(FuzzedDataProvider& in, Keys& keys, bool hid) {
  std::array<uint8_t, 8> raw{};
  keytools_fuzz::FillFromInput(in, raw.data(), raw.size());
  const SetupPacket setup = ParseSetup(raw);
  bool reset = false;
  const ControlDecision decision = hid ? keys.hidControl.OnSetup(setup) : StorageControl(setup, reset);
  if (decision.reply.size() > setup.length) __builtin_trap();
  if (hid && decision.action == ControlAction::ReceiveData) {
    std::vector<uint8_t> data(setup.length);
    keytools_fuzz::FillFromInput(in, data.data(), data.size());
    keys.hidControl.OnData(setup, data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Keys keys;
  keys.hidKey.faults().hidTimeouts = 1;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: CommandWrapper(in, keys); break;
      case 1: ControlRequest(in, keys, true); break;
      default: ControlRequest(in, keys, false); break;
    }
  }
  return 0;
}
