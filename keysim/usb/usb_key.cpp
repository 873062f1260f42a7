#include "keysim/usb/usb_key.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "keysim/usb/ffs_io.h"

namespace keysim::usb {
namespace {

constexpr int kWakeSignal = SIGUSR2;
constexpr std::size_t kBulkIn = 0;
constexpr std::size_t kBulkOut = 1;
constexpr std::size_t kCbwRead = 512;

void IgnoreSignal(int) {}

void Notify(int fd) {
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

// Calls a thread back until it has ended: a signal may come just before it
// blocks, so it is sent again. The thread sets ended as its last step, so
// its handle is still valid for every signal sent.
void JoinCallingBack(std::thread& thread, const std::atomic<bool>& ended) {
  if (!thread.joinable()) return;
  while (!ended) {
    pthread_kill(thread.native_handle(), kWakeSignal);
    for (int i = 0; i < 20 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread.join();
}

}  // namespace

void InstallWakeSignal() {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls end with EINTR
  sigaction(kWakeSignal, &action, nullptr);
}

UsbKey::UsbKey(std::size_t index, const KeyDescription& description, WireLog& wireLog, int notifyFd)
    : index_(index),
      name_("key" + std::to_string(index)),
      kind_(description.kind == KeyKind::Hid ? GadgetKind::Hid : GadgetKind::Storage),
      description_(description),
      wireLog_(wireLog),
      notifyFd_(notifyFd),
      key_(std::make_unique<EmulatedKey>(description.values)) {
  key_->faults() = description.faults;
  if (kind_ == GadgetKind::Storage) {
    storage_ = std::make_unique<MassStorageDevice>(*key_, description.revision);
    volume_ = std::make_unique<KeyVolume>();
    disk_ = std::make_unique<ScsiDisk>(*storage_, *volume_);
  } else {
    hid_ = std::make_unique<HidDevice>(*key_, description.vendorId, description.productId);
    hidControl_ = std::make_unique<HidControl>(*hid_);
  }
}

UsbKey::~UsbKey() {
  stop_ = true;
  if (gadget_) gadget_->Unbind();
  Wake();
  JoinCallingBack(ep0Thread_, ep0Ended_);
  JoinCallingBack(bulkThread_, bulkEnded_);
  gadget_.reset();
}

bool UsbKey::Start(const std::string& udc, const std::string& runDir, std::string& error) {
  udc_ = udc;
  GadgetSpec spec;
  spec.name = "keysim" + std::to_string(::getpid()) + "k" + std::to_string(index_);
  spec.mountDir = runDir + "/" + name_;
  spec.udc = udc;
  spec.vendorId = description_.vendorId;
  spec.productId = description_.productId;
  spec.product = kind_ == GadgetKind::Storage ? "Tokvar storage key" : "Tokvar HID key";
  spec.kind = kind_;
  gadget_ = std::make_unique<Gadget>(spec);
  wakeFd_ = keylib::FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wakeFd_.valid() || !gadget_->Create(error)) {
    if (error.empty()) error = std::string("eventfd: ") + std::strerror(errno);
    error = name_ + ": " + error;
    return false;
  }
  ep0Thread_ = std::thread([this] {
    Ep0Loop();
    ep0Ended_ = true;
  });
  if (kind_ == GadgetKind::Storage) {
    bulkThread_ = std::thread([this] {
      BulkLoop();
      bulkEnded_ = true;
    });
  }
  return true;
}

bool UsbKey::Bind(std::string& error) {
  if (gadget_->Bind(error)) return true;
  error = name_ + ": " + error;
  return false;
}

void UsbKey::Unplug() {
  key_->Unplug();
  gadget_->Unbind();
}

void UsbKey::Wake() {
  if (wakeFd_.valid()) Notify(wakeFd_.get());
}

void UsbKey::AfterCommand() {
  wireLog_.Sync(name_, *key_, wireWritten_);
  if (!key_->present() && !droppedOff_.exchange(true)) Notify(notifyFd_);
}

// ---- control endpoint ----

void UsbKey::Ep0Loop() {
  std::vector<usb_functionfs_event> events;
  while (!stop_) {
    if (pendingUntil_) {
      WaitOutPendingRequest();
      continue;
    }
    pollfd fds[2] = {{gadget_->ep0(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) continue;
    if (!ReadEvents(gadget_->ep0(), events)) {
      // EIDRM: a request left pending was overtaken by the next one.
      if (errno != EINTR && errno != EIDRM) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    for (const usb_functionfs_event& event : events) {
      if (event.type != FUNCTIONFS_SETUP) continue;
      const auto* raw = reinterpret_cast<const uint8_t*>(&event.u.setup);
      HandleSetup(ParseSetup(std::span<const uint8_t, 8>(raw, 8)));
    }
  }
}

// A request left unanswered must not be touched until the host has given up
// on it: any read of ep0 before that would stall it (EPIPE instead of ETIMEDOUT).
void UsbKey::WaitOutPendingRequest() {
  const auto now = std::chrono::steady_clock::now();
  if (now >= *pendingUntil_) {
    pendingUntil_.reset();
    return;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*pendingUntil_ - now);
  pollfd wake = {wakeFd_.get(), POLLIN, 0};
  ::poll(&wake, 1, static_cast<int>(left.count()) + 1);
}

void UsbKey::HandleSetup(const SetupPacket& setup) {
  ControlDecision decision;
  bool reset = false;
  if (kind_ == GadgetKind::Storage) {
    decision = StorageControl(setup, reset);
  } else {
    decision = hidControl_->OnSetup(setup);
  }
  std::vector<uint8_t> data;
  const bool answered = AnswerSetup(gadget_->ep0(), setup, decision, data);
  if (decision.action == ControlAction::LeavePending) {
    pendingUntil_ = std::chrono::steady_clock::now() + kHostControlTimeout;
  }
  if (answered && decision.action == ControlAction::ReceiveData) hidControl_->OnData(setup, data);
  // The bulk thread goes back to waiting for a command wrapper.
  if (reset && bulkThread_.joinable() && !bulkEnded_) pthread_kill(bulkThread_.native_handle(), kWakeSignal);
  if (kind_ == GadgetKind::Hid) AfterCommand();
}

// ---- bulk endpoints ----

void UsbKey::BulkLoop() {
  std::vector<uint8_t> buffer(kCbwRead);
  while (!stop_) {
    std::size_t got = 0;
    const ssize_t n = ::read(gadget_->endpoint(kBulkOut), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    got = static_cast<std::size_t>(n);
    const std::optional<Cbw> cbw = ParseCbw(std::span<const uint8_t>(buffer.data(), got));
    if (!cbw) {
      // Not a valid, meaningful wrapper: stall both until the host resets.
      Halt(gadget_->endpoint(kBulkIn), true);
      Halt(gadget_->endpoint(kBulkOut), false);
      continue;
    }
    ServeCommand(*cbw);
  }
}

void UsbKey::ServeCommand(const Cbw& cbw) {
  const std::span<const uint8_t> cdb(cbw.cdb.data(), cbw.cdbLength);
  const TransferPlan plan = PlanTransfer(cbw, disk_->ShapeOf(cdb));
  std::vector<uint8_t> data(plan.deviceLength, 0);
  const int in = gadget_->endpoint(kBulkIn);
  const int out = gadget_->endpoint(kBulkOut);
  if (!cbw.dataIn && cbw.dataLength > 0) {
    std::size_t got = 0;
    if (!Receive(out, data, got) || !Discard(out, plan.fillLength)) return;
  }
  uint8_t status = kCswPhaseError;
  if (plan.execute) status = disk_->Execute(cdb, data) == kScsiGood ? kCswPassed : kCswFailed;
  AfterCommand();
  if (cbw.dataIn && cbw.dataLength > 0 && !SendPadded(in, data, plan.fillLength)) return;
  const auto csw = BuildCsw(cbw.tag, plan.residue, status);
  Send(in, csw);
}

}  // namespace keysim::usb
