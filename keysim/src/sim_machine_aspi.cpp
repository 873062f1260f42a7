// The simulated machine: the ASPI layer and its events.
#include "keysim/sim_machine_device.h"

namespace keysim {

using keylib::InterfaceClass;
using keylib::OsHandle;
using namespace sim;

// ---- ASPI -------------------------------------------------------------------

keylib::AspiBinding SimulatedMachine::LoadAspi(bool) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  ++aspiLoadCalls_;
  aspiLoaded_ = aspiLibrary_ == keylib::AspiBinding::Bound;
  return aspiLibrary_;
}

uint32_t SimulatedMachine::AspiSupportInfo() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!aspiLoaded_) ++unboundCalls_;
  return (uint32_t{aspiSupportStatus_} << 8) | aspiAdapters_;
}

bool SimulatedMachine::CompleteAspi(keylib::AspiRequestBlock& request) {
  Device* d = AspiTarget(request.hostAdapter, request.target);
  if (d == nullptr || !d->Reachable()) {
    request.status = kAspiStatusNoDevice;
    return true;
  }
  auto direction = (request.flags & 0x08) != 0 ? keylib::Direction::In : keylib::Direction::Out;
  uint8_t scsi = kScsiCheckCondition;
  if (d->storage) {
    scsi = d->storage->Execute(request.cdb, request.cdbLength, direction, request.buffer.data(),
                               request.buffer.size(), keylib::TransportRoute::RouteDrive);
  } else if (request.cdb[0] == keylib::kInquiryOpcode && direction == keylib::Direction::In) {
    PlainInquiry(request.buffer.data(), request.buffer.size());
    scsi = kScsiGood;
  }
  request.status = scsi == kScsiGood ? keylib::kAspiStatusCompleted : kAspiStatusError;
  return true;
}

uint8_t SimulatedMachine::AspiSend(const std::shared_ptr<keylib::AspiRequestBlock>& request) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!aspiLoaded_) ++unboundCalls_;
  trace_.push_back("aspi " + std::to_string(request->hostAdapter) + ":" +
                   std::to_string(request->target));
  if (aspiAtOnce_ && !aspiNeverCompletes_) {
    CompleteAspi(*request);
    auto ev = events_.find(request->postEvent);
    if (ev != events_.end()) ev->second = true;
    return request->status;
  }
  pendingAspi_.push_back(request);
  return keylib::kAspiStatusPending;
}

keylib::EventHandle SimulatedMachine::CreateEvent() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (failEvents_) return keylib::kInvalidEvent;
  keylib::EventHandle event = nextEvent_++;
  events_[event] = false;
  return event;
}

void SimulatedMachine::ResetEvent(keylib::EventHandle event) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  auto it = events_.find(event);
  if (it != events_.end()) it->second = false;
}

bool SimulatedMachine::WaitEvent(keylib::EventHandle event, uint32_t milliseconds) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  eventWaits_.push_back(milliseconds);
  trace_.push_back("wait " + std::to_string(milliseconds));
  auto it = events_.find(event);
  if (it == events_.end()) return false;
  if (!aspiNeverCompletes_) {
    for (auto p = pendingAspi_.begin(); p != pendingAspi_.end();) {
      if ((*p)->postEvent == event) {
        CompleteAspi(**p);
        it->second = true;
        p = pendingAspi_.erase(p);
      } else {
        ++p;
      }
    }
  }
  return it->second;
}

void SimulatedMachine::CloseEvent(keylib::EventHandle event) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (events_.erase(event) == 0) ++badCloses_;
}

}  // namespace keysim
