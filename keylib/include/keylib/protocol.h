// The key's command protocol: the 16-byte command block, the 16-byte status
// reply and the reply frame. Everything is encoded byte by byte, little-endian.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace keylib {

inline constexpr std::size_t kBlockSize = 16;
inline constexpr std::size_t kStatusSize = 16;
inline constexpr uint8_t kBlockSignature = 0xA5;
inline constexpr uint8_t kBlockFlags = 0x80;
inline constexpr uint8_t ResultOk = 0xFB;
inline constexpr std::size_t kReplyTrailerSize = 5;  // result byte + four detail bytes
inline constexpr std::size_t HidReportSize = 1049;
inline constexpr std::size_t kHidMaxSendLength = HidReportSize - kBlockSize;           // 1033
inline constexpr std::size_t kHidMaxReceiveLength = HidReportSize - kReplyTrailerSize;  // 1044

// Status reply offsets that carry meaning.
inline constexpr std::size_t kStatusResultOffset = 3;
inline constexpr std::size_t kStatusDetailOffset = 7;

// Command codes.
inline constexpr uint8_t kCommandInit = 0x10;
inline constexpr uint8_t kCommandIdVersion = 0x28;
inline constexpr uint8_t kCommandLongId = 0x29;
inline constexpr uint8_t kCommandRunTime = 0x0E;
inline constexpr uint8_t kCommandDiskMethod = 0x2A;  // drive-letter mode, sent by libzelk

// How the routes carry a block. A mass-storage key takes two vendor SCSI
// commands, each opcode followed by the qualifier: send (the block's bytes
// 2..15, then the data out) and receive (the reply frame in). A HID key takes
// the block and data in one feature report and gives the frame in another.
inline constexpr uint8_t kOpcodeSend = 0xDD;
inline constexpr uint8_t kOpcodeReceive = 0xD1;
inline constexpr uint8_t kOpcodeQualifier = 0xFE;
inline constexpr uint8_t kReportIdSet = 2;
inline constexpr uint8_t kReportIdGet = 1;

using BlockBytes = std::array<uint8_t, kBlockSize>;

struct CommandBlock {
  uint8_t signature = kBlockSignature;
  uint8_t reserved = 0;
  uint16_t sendLength = 0;
  uint16_t receiveLength = 0;
  uint8_t flags = kBlockFlags;
  uint8_t command = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
};

// A zeroed block with signature, flags, command, lengths and parameters set.
CommandBlock BuildCommand(uint8_t command, uint16_t sendLength, uint16_t receiveLength,
                          uint32_t param1 = 0, uint32_t param2 = 0);
BlockBytes EncodeBlock(const CommandBlock& block);
CommandBlock DecodeBlock(const uint8_t* bytes);  // reads exactly kBlockSize bytes

struct StatusReply {
  std::array<uint8_t, kStatusSize> bytes{};  // zeroed by the caller before the exchange

  uint8_t result() const { return bytes[kStatusResultOffset]; }
  uint8_t detail(std::size_t i) const { return bytes[kStatusDetailOffset + i]; }  // i in 0..3
};

// Reply frame: receiveLength data bytes, result, four detail bytes.
inline constexpr std::size_t ReplyFrameSize(uint16_t receiveLength) {
  return std::size_t{receiveLength} + kReplyTrailerSize;
}
// Copies frame[0..receiveLength) to receiveData (skipped when receiveLength is 0),
// frame[receiveLength] to status byte 3 and the next four bytes to status bytes 7..10.
void UnpackReplyFrame(const uint8_t* frame, uint16_t receiveLength, uint8_t* receiveData,
                      StatusReply& status);
// The key's side: writes data, result and detail into a frame of ReplyFrameSize bytes.
void PackReplyFrame(const uint8_t* data, uint16_t receiveLength, uint8_t result,
                    const std::array<uint8_t, 4>& detail, uint8_t* frame);

uint16_t LoadLe16(const uint8_t* p);
uint32_t LoadLe32(const uint8_t* p);
void StoreLe16(uint8_t* p, uint16_t v);
void StoreLe32(uint8_t* p, uint32_t v);

}  // namespace keylib
