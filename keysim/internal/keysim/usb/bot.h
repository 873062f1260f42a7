// USB mass storage bulk-only transport: the command wrapper (CBW) a host
// sends, the status wrapper (CSW) the device answers with, and how a command's
// data phase is carried when host and device expect different amounts.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace keysim::usb {

inline constexpr std::size_t kCbwSize = 31;
inline constexpr std::size_t kCswSize = 13;
inline constexpr std::size_t kMaxCdbSize = 16;

inline constexpr uint8_t kCswPassed = 0;
inline constexpr uint8_t kCswFailed = 1;
inline constexpr uint8_t kCswPhaseError = 2;

// Class requests on the control endpoint.
inline constexpr uint8_t kRequestGetMaxLun = 0xFE;
inline constexpr uint8_t kRequestBulkOnlyReset = 0xFF;

struct Cbw {
  uint32_t tag = 0;
  uint32_t dataLength = 0;  // bytes the host expects to move
  bool dataIn = false;      // device to host
  uint8_t lun = 0;
  uint8_t cdbLength = 0;    // 1..16
  std::array<uint8_t, kMaxCdbSize> cdb{};
};

// A CBW that is valid (31 bytes, signature) and meaningful (no reserved bits,
// LUN 0, command length 1 to 16); nullopt otherwise.
std::optional<Cbw> ParseCbw(std::span<const uint8_t> bytes);

std::array<uint8_t, kCswSize> BuildCsw(uint32_t tag, uint32_t residue, uint8_t status);

enum class DataDirection { None, In, Out };

// What the device means to move for a command.
struct DataShape {
  DataDirection direction = DataDirection::None;
  uint32_t length = 0;
};

// How one command travels, from the host's and the device's expectations
// (the thirteen cases of the bulk-only transport).
struct TransferPlan {
  bool execute = false;        // run the command (false: phase error, nothing done)
  uint32_t deviceLength = 0;   // bytes moved through the command's own buffer
  uint32_t fillLength = 0;     // further bytes the host expects: padding in, discarded out
  bool phaseError = false;     // CSW status 2
  uint32_t residue = 0;        // host's length less what the device used
};

TransferPlan PlanTransfer(const Cbw& cbw, DataShape device);

}  // namespace keysim::usb
