// The route operations through which ExchangeCommand carries a command, and the
// exchange itself. The library's platform layer and the key emulator both
// implement RouteOperations.
#pragma once
#include <cstddef>
#include <cstdint>

#include "keylib/protocol.h"

namespace keylib {

enum class TransportRoute : int32_t {
  RouteDriver = 0,
  RouteDrive = 1,
  RouteMassStorage = 2,
  RouteHid = 3,
};

// The 32-bit value OpenKey returns with the route: a file handle, or on the
// 9x-family drive route (adapter << 8) | target.
using KeyHandle = int32_t;
inline constexpr KeyHandle kInvalidKeyHandle = -1;

enum class Direction { Out, In };
enum class HidGetOutcome { Done, TimedOut, Failed };

// How often a timed-out HID get-feature request is repeated before the
// exchange gives up: one first request plus this many repeats.
inline constexpr int kHidTimeoutRepeatLimit = 20;

class RouteOperations {
 public:
  virtual ~RouteOperations() = default;
  virtual void DriverWrite(KeyHandle handle, const uint8_t* bytes, std::size_t count) = 0;
  virtual void DriverRead(KeyHandle handle, uint8_t* buffer, std::size_t count) = 0;
  // report points at HidReportSize bytes, byte 0 the report id.
  virtual bool HidSetReport(KeyHandle handle, uint8_t* report) = 0;
  virtual HidGetOutcome HidGetReport(KeyHandle handle, uint8_t* report) = 0;
  // cdb points at 16 bytes. True only when carried and the SCSI status is good.
  virtual bool PassThroughRequest(KeyHandle handle, const uint8_t* cdb, Direction direction,
                                  uint8_t* data, std::size_t length) = 0;
  // True only when the request completed (ASPI status 1) within the wait.
  virtual bool AspiRequest(uint8_t adapter, uint8_t target, const uint8_t* cdb,
                           Direction direction, uint8_t* data, std::size_t length) = 0;
  virtual bool IsNtFamily() const = 0;
};

// Frames the block and its data for the route, carries them and unpacks the
// answer. block: 16 bytes; sendData: sendLength bytes; receiveData: at least
// receiveLength bytes. Returns true when every transfer of the route completed.
bool ExchangeCommand(RouteOperations& ops, TransportRoute route, KeyHandle handle,
                     const BlockBytes& block, const uint8_t* sendData, StatusReply& status,
                     uint8_t* receiveData);

}  // namespace keylib
