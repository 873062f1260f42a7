// One emulated key plugged in as a USB device: the key model and its
// front-end, the gadget, and the threads that serve its endpoints (ep0 for
// every key, the bulk endpoints of a mass-storage key).
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "keysim/frontends.h"
#include "keysim/key_description.h"
#include "keysim/usb/control.h"
#include "keysim/usb/gadget.h"
#include "keysim/usb/key_volume.h"
#include "keysim/usb/scsi_disk.h"
#include "keysim/usb/wire_log.h"

namespace keysim::usb {

// How long usbhid waits for a control transfer before it reports ETIMEDOUT,
// and a margin. A request left unanswered can only be let go by stalling it
// (FunctionFS reads no further event before), and a stall that reaches the
// host before its own time-out turns the time-out into EPIPE. The host's
// timer fires late under load (150 ms was too short under QEMU's TCG).
inline constexpr std::chrono::milliseconds kHostControlTimeout{5000 + 1000};

class UsbKey {
 public:
  // notifyFd: an eventfd the key signals when it unplugged itself (drop-off).
  UsbKey(std::size_t index, const KeyDescription& description, WireLog& wireLog, int notifyFd);
  ~UsbKey();

  const std::string& name() const { return name_; }
  GadgetKind kind() const { return kind_; }
  EmulatedKey& model() { return *key_; }

  // Makes the gadget on the controller and starts serving it (not yet bound).
  bool Start(const std::string& udc, const std::string& runDir, std::string& error);
  bool Bind(std::string& error);
  // The key is pulled: the model goes absent and the host sees a disconnect.
  void Unplug();
  bool bound() const { return gadget_ && gadget_->bound(); }
  // True once after the key unplugged itself.
  bool TakeDropOff() { return droppedOff_.exchange(false); }
  const std::string& udc() const { return udc_; }

 private:
  void Ep0Loop();
  void HandleSetup(const SetupPacket& setup);
  void WaitOutPendingRequest();
  void BulkLoop();
  void ServeCommand(const Cbw& cbw);
  void AfterCommand();
  void Wake();

  std::size_t index_;
  std::string name_;
  GadgetKind kind_;
  KeyDescription description_;
  WireLog& wireLog_;
  int notifyFd_;
  std::size_t wireWritten_ = 0;
  std::unique_ptr<EmulatedKey> key_;
  std::unique_ptr<MassStorageDevice> storage_;
  std::unique_ptr<KeyVolume> volume_;
  std::unique_ptr<ScsiDisk> disk_;
  std::unique_ptr<HidDevice> hid_;
  std::unique_ptr<HidControl> hidControl_;
  std::unique_ptr<Gadget> gadget_;
  std::string udc_;
  keylib::FileDescriptor wakeFd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> droppedOff_{false};
  std::atomic<bool> ep0Ended_{false};
  std::atomic<bool> bulkEnded_{false};
  std::optional<std::chrono::steady_clock::time_point> pendingUntil_;
  std::thread ep0Thread_;
  std::thread bulkThread_;
};

// Installs the do-nothing handler of the signal that calls a thread back
// out of a blocking endpoint read or write.
void InstallWakeSignal();

}  // namespace keysim::usb
