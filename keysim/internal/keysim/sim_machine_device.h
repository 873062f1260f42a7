// What the files of the simulated machine share: its device record, the
// interface set it hands out, and small helpers.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keysim/sim_machine.h"

namespace keysim {
namespace sim {

inline constexpr const char* kDiskClassGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr const char* kHidClassGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
inline constexpr uint8_t kAspiStatusError = 0x04;
inline constexpr uint8_t kAspiStatusNoDevice = 0x82;

inline bool SamePath(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

inline char UpperLetter(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

inline std::string Hex2(uint8_t v) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", v);
  return text;
}

// What an ordinary flash disk answers to INQUIRY.
inline void PlainInquiry(uint8_t* data, std::size_t length) {
  uint8_t answer[keylib::kInquiryLength] = {0x00, 0x80, 0x02, 0x02, 0x1F};
  std::memcpy(answer + 8, "Generic ", 8);
  std::memcpy(answer + 16, "Flash Disk      ", 16);
  std::memcpy(answer + 32, "8.07", 4);
  std::memcpy(data, answer, std::min<std::size_t>(length, sizeof answer));
}

}  // namespace sim

struct SimulatedMachine::Device {
  enum class Kind { DiskInterface, Drive, AspiTarget, Driver, Hid };
  Kind kind = Kind::Driver;
  std::string path;  // empty for ASPI targets and unreadable interfaces
  EmulatedKey* key = nullptr;
  bool unplugged = false;
  bool detailsFail = false;
  bool accessDenied = false;  // exists, but opening it is refused (EACCES)
  // Drives.
  char letter = 0;
  uint32_t driveType = keylib::kDriveRemovable;
  uint32_t sectorsPerCluster = 0;
  uint32_t totalClusters = 0;
  bool freeSpaceFails = false;
  // ASPI targets.
  uint8_t adapter = 0, target = 0;
  // HID devices.
  uint16_t vendorId = 0, productId = 0;
  bool attributesFail = false;
  std::unique_ptr<HidDevice> hid;
  // Disk interfaces, drives and ASPI targets holding a key.
  std::unique_ptr<MassStorageDevice> storage;

  bool Reachable() const { return !unplugged && (key == nullptr || key->present()); }
};

class SimInterfaceSet : public keylib::DeviceInterfaceSet {
 public:
  struct Entry {
    std::string path;
    bool detailsFail;
  };
  SimInterfaceSet(SimulatedMachine& machine, std::vector<Entry> entries)
      : machine_(machine), entries_(std::move(entries)) {}
  ~SimInterfaceSet() override {
    std::lock_guard<std::recursive_mutex> guard(machine_.mutex_);
    --machine_.openSetCount_;
  }
  keylib::InterfaceStep PathAt(uint32_t index, std::string& path) override {
    if (index >= entries_.size()) return keylib::InterfaceStep::NoMoreItems;
    if (entries_[index].detailsFail) return keylib::InterfaceStep::DetailsFailed;
    path = entries_[index].path;
    return keylib::InterfaceStep::Found;
  }

 private:
  SimulatedMachine& machine_;
  std::vector<Entry> entries_;
};

}  // namespace keysim
