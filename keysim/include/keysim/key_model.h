// A model of one key: its values, the commands it answers, the faults it can
// be told to show, and a log of what reached it on the wire.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "keylib/key_sizes.h"
#include "keylib/protocol.h"
#include "keylib/route_ops.h"

namespace keysim {

struct KeyValues {
  uint32_t id = 0x12345678;
  uint8_t version = 17;
  std::array<uint8_t, keylib::kLongIdSize> longId{};
  uint32_t periods = 0;
  uint32_t countdown = 56250000u;  // a fresh ten-minute period
  bool initialised = false;
  int32_t driveLetterMode = 1;  // 1 show, 0 hide

};

struct KeyFaults {
  bool refuse = false;        // answer every command with refuseResult
  uint8_t refuseResult = 0x00;
  bool answerNothing = false; // take the command, never answer it
  int hidTimeouts = 0;        // HID get-feature times out this many times per command
  bool dropOff = false;       // vanish after the next block arrives
};

// What the key returns for one command.
struct KeyAnswer {
  std::vector<uint8_t> data;          // exactly receiveLength bytes
  uint8_t result = 0;
  std::array<uint8_t, 4> detail{};
};

// Bytes exactly as they reached the key, per route: the 16-byte block on the
// driver route, the first 16 report bytes on HID, the 16-byte CDB on SCSI.
struct WireRecord {
  keylib::TransportRoute route;
  keylib::BlockBytes bytes;
};

// One line of a wire log: "<name> <route> XX XX ...\n".
std::string WireLine(const std::string& name, const WireRecord& record);

class EmulatedKey;
// One key's status line: "<name> present=0|1 overlaps=N commands=M\n".
std::string StatusLine(const std::string& name, const EmulatedKey& key);

// True when the key supports the drive-letter command: version (less 100 when
// above 100) at least 17 and odd.
bool SupportsDriveLetterMode(uint8_t version);

class EmulatedKey {
 public:
  explicit EmulatedKey(KeyValues values = {});

  KeyValues& values() { return values_; }
  KeyFaults& faults() { return faults_; }
  bool present() const { return present_; }
  void Unplug() { present_ = false; }
  void Plug() { present_ = true; }

  // Runs one command. The block is the full 16-byte block (on the SCSI routes
  // rebuilt from the CDB with signature and reserved restored).
  KeyAnswer Execute(const keylib::BlockBytes& block, std::span<const uint8_t> sendData);

  void RecordWire(keylib::TransportRoute route, const uint8_t* sixteenBytes);
  std::vector<WireRecord> wireLog() const;
  void ClearWireLog();

  // Overlap detection: a front-end marks the span of one exchange. Any
  // exchange that begins while another is open counts as an overlap.
  void BeginExchange();
  void EndExchange();
  int overlaps() const { return overlaps_.load(); }
  uint64_t commandCount() const { return commands_.load(); }

 private:
  KeyValues values_;
  KeyFaults faults_;
  std::atomic<bool> present_{true};
  std::mutex modelMutex_;  // guards values_ while a command runs
  mutable std::mutex logMutex_;
  std::vector<WireRecord> wireLog_;
  std::atomic<int> openExchanges_{0};
  std::atomic<int> overlaps_{0};
  std::atomic<uint64_t> commands_{0};
};

}  // namespace keysim
