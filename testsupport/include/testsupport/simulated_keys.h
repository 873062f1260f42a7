// Keys on a simulated machine, reached through libzelk's operations over a
// key library, the same path the exported functions take on a real machine.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driveletters/key_driver.h"
#include "keylib/keylib.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "zelk/key_operations.h"

namespace driveflag {

enum class KeyFault {
  None,
  ReadFails,     // refuses every command, the ID and version read included
  SettingFails,  // answers the ID and version, refuses the drive-letter command
};

struct KeySpec {
  int version;
  KeyFault fault = KeyFault::None;
};

class SimulatedKeys : public driveletters::KeyDriver {
 public:
  // Driver-route keys numbered in the order given.
  explicit SimulatedKeys(const std::vector<KeySpec>& specs, int32_t startingMode)
      : library_(machine_, keylib::presets::Zelk()) {
    for (std::size_t i = 0; i < specs.size(); ++i) {
      keysim::KeyValues values;
      values.version = static_cast<uint8_t>(specs[i].version);
      values.driveLetterMode = startingMode;
      keys_.push_back(std::make_unique<keysim::EmulatedKey>(values));
      keysim::EmulatedKey& key = *keys_.back();
      key.faults().refuse = specs[i].fault == KeyFault::ReadFails;
      machine_.AddDriverKey(static_cast<int>(i), key);
      if (specs[i].fault == KeyFault::SettingFails) {
        refusesSetting_[keylib::kDriverDevicePrefix + std::to_string(i)] = &key;
      }
    }
  }

  int32_t FindKeyPath(int32_t number, char* path) override {
    return zelk::FindKeyPath(library_, number, path);
  }
  int32_t GetIdAndVersion(uint32_t* id, int32_t* version, const char* path) override {
    return zelk::GetIdAndVersion(library_, id, version, path);
  }
  int32_t SetDiskMethod(int32_t mode, const char* path) override {
    const auto refusing = refusesSetting_.find(path);
    if (refusing != refusesSetting_.end()) refusing->second->faults().refuse = true;
    const int32_t result = zelk::SetDiskMethod(library_, mode, path);
    if (refusing != refusesSetting_.end()) refusing->second->faults().refuse = false;
    return result;
  }

  keysim::EmulatedKey& key(std::size_t number) { return *keys_.at(number); }
  std::size_t keyCount() const { return keys_.size(); }
  keysim::SimulatedMachine& machine() { return machine_; }

 private:
  // The keys outlive the machine that holds them.
  std::vector<std::unique_ptr<keysim::EmulatedKey>> keys_;
  std::map<std::string, keysim::EmulatedKey*> refusesSetting_;
  keysim::SimulatedMachine machine_;
  keylib::KeyLibrary library_;
};

}  // namespace driveflag
