// The simulated machine: interface sets, drives and volumes.
#include "keysim/sim_machine_device.h"

namespace keysim {

using keylib::InterfaceClass;
using keylib::OsHandle;
using namespace sim;

// ---- Enumeration and volumes ------------------------------------------------------

std::unique_ptr<keylib::DeviceInterfaceSet> SimulatedMachine::OpenInterfaceSet(
    InterfaceClass cls) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (cls == InterfaceClass::Hid && !hidLoaded_) ++unboundCalls_;
  if ((cls == InterfaceClass::Disk && failDiskSet_) || (cls == InterfaceClass::Hid && failHidSet_))
    return nullptr;
  auto kind = cls == InterfaceClass::Disk ? Device::Kind::DiskInterface : Device::Kind::Hid;
  std::vector<SimInterfaceSet::Entry> entries;
  for (auto& d : devices_)
    if (d->kind == kind && d->Reachable()) entries.push_back({d->path, d->detailsFail});
  ++openSetCount_;
  return std::make_unique<SimInterfaceSet>(*this, std::move(entries));
}

uint32_t SimulatedMachine::LogicalDriveStrings(char* buffer, uint32_t size) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::vector<char> letters;
  for (auto& d : devices_)
    if (d->kind == Device::Kind::Drive && d->Reachable()) letters.push_back(d->letter);
  std::sort(letters.begin(), letters.end());
  std::string list;
  for (char letter : letters) list += std::string{letter, ':', '\\', '\0'};
  auto length = static_cast<uint32_t>(list.size());
  if (forcedDriveListLength_) {
    std::memcpy(buffer, list.data(), std::min<std::size_t>(list.size(), size));
    return *forcedDriveListLength_;
  }
  if (length + 1 > size) return length + 1;
  std::memcpy(buffer, list.data(), list.size());
  buffer[length] = '\0';
  return length;
}

uint32_t SimulatedMachine::DriveType(const char* drive) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (auto& d : devices_)
    if (d->kind == Device::Kind::Drive && drive != nullptr && d->letter == UpperLetter(drive[0]) &&
        d->Reachable())
      return d->driveType;
  return keylib::kDriveNoRootDir;
}

bool SimulatedMachine::GetDiskFreeSpace(const char* drive, keylib::DiskFreeSpace& space) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::string name = drive != nullptr ? drive : "";
  trace_.push_back("freespace " + name);
  for (auto& d : devices_) {
    if (d->kind != Device::Kind::Drive || name.empty() || d->letter != UpperLetter(name[0]))
      continue;
    if (d->freeSpaceFails || !d->Reachable()) return false;
    space.sectorsPerCluster = d->sectorsPerCluster;
    space.bytesPerSector = 512;
    space.freeClusters = 0;
    space.totalClusters = d->totalClusters;
    return true;
  }
  return false;
}

uint32_t SimulatedMachine::SetErrorMode(uint32_t mode) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  errorModeCalls_.push_back(mode);
  trace_.push_back("errormode " + std::to_string(mode));
  uint32_t previous = errorMode_;
  errorMode_ = mode;
  return previous;
}

}  // namespace keysim
