// The SCSI side of a mass-storage key: the commands a host sends while
// probing and using a disk, answered from the key's volume, and the key's two
// vendor commands, handed to the key's mass-storage front-end.
#pragma once
#include <cstdint>
#include <span>

#include "keysim/frontends.h"
#include "keysim/usb/bot.h"
#include "keysim/usb/key_volume.h"

namespace keysim::usb {

struct Sense {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
};

inline constexpr std::size_t kSenseSize = 18;
inline constexpr uint32_t kMaxTransferSectors = 2048;  // 1 MB per READ(10) or WRITE(10)

class ScsiDisk {
 public:
  ScsiDisk(MassStorageDevice& frontEnd, KeyVolume& volume) : frontEnd_(frontEnd), volume_(volume) {}

  // What the device means to move for the command.
  DataShape ShapeOf(std::span<const uint8_t> cdb) const;
  // Runs the command. data holds the bytes the plan gave it: received from
  // the host (out) or to be filled (in, zeroed by the caller). Returns the
  // SCSI status (0 good, 2 check condition, with the sense kept for REQUEST SENSE).
  uint8_t Execute(std::span<const uint8_t> cdb, std::span<uint8_t> data);


 private:
  uint8_t Check(uint8_t key, uint8_t asc);
  uint8_t RequestSense(std::span<uint8_t> data);
  uint8_t ReadCapacity(std::span<uint8_t> data) const;
  uint8_t ReadBlocks(std::span<const uint8_t> cdb, std::span<uint8_t> data);
  uint8_t WriteBlocks(std::span<const uint8_t> cdb, std::span<const uint8_t> data);
  uint8_t FrontEnd(std::span<const uint8_t> cdb, std::span<uint8_t> data, keylib::Direction direction);
  bool BlocksInRange(std::span<const uint8_t> cdb) const;

  MassStorageDevice& frontEnd_;
  KeyVolume& volume_;
  Sense sense_;
};

}  // namespace keysim::usb
