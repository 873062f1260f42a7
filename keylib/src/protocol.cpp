// Encoding of the command block and the reply frame, byte by byte.
#include "keylib/protocol.h"

#include <algorithm>

namespace keylib {

// Reads single bytes, so p needs no alignment and the host's byte order does not matter: 34 12
// gives 0x1234.
uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t LoadLe32(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void StoreLe32(uint8_t* p, uint32_t v) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

CommandBlock BuildCommand(uint8_t command, uint16_t sendLength, uint16_t receiveLength,
                          uint32_t param1, uint32_t param2) {
  CommandBlock block;
  block.signature = kBlockSignature;
  block.reserved = 0;
  block.sendLength = sendLength;
  block.receiveLength = receiveLength;
  block.flags = kBlockFlags;
  block.command = command;
  block.param1 = param1;
  block.param2 = param2;
  return block;
}

// Writes each field at a fixed offset, independent of struct padding; DecodeBlock uses the same
// offsets, so the two must change together.
BlockBytes EncodeBlock(const CommandBlock& block) {
  BlockBytes bytes{};
  bytes[0] = block.signature;
  bytes[1] = block.reserved;
  StoreLe16(&bytes[2], block.sendLength);
  StoreLe16(&bytes[4], block.receiveLength);
  bytes[6] = block.flags;
  bytes[7] = block.command;
  StoreLe32(&bytes[8], block.param1);
  StoreLe32(&bytes[12], block.param2);
  return bytes;
}

// Needs 16 readable bytes and does not check the signature or flags; that is left to the caller.
CommandBlock DecodeBlock(const uint8_t* bytes) {
  CommandBlock block;
  block.signature = bytes[0];
  block.reserved = bytes[1];
  block.sendLength = LoadLe16(&bytes[2]);
  block.receiveLength = LoadLe16(&bytes[4]);
  block.flags = bytes[6];
  block.command = bytes[7];
  block.param1 = LoadLe32(&bytes[8]);
  block.param2 = LoadLe32(&bytes[12]);
  return block;
}

// The frame must hold receiveLength + 5 bytes: the data, one result byte, four detail bytes. With
// receiveLength 8 the result is at index 8 and the detail at 9 to 12.
void UnpackReplyFrame(const uint8_t* frame, uint16_t receiveLength, uint8_t* receiveData,
                      StatusReply& status) {
  // With length 0 receiveData is not touched, so it may be null.
  if (receiveLength > 0) std::copy_n(frame, receiveLength, receiveData);
  status.bytes[kStatusResultOffset] = frame[receiveLength];
  for (std::size_t i = 0; i < 4; ++i) {
    status.bytes[kStatusDetailOffset + i] = frame[std::size_t{receiveLength} + 1 + i];
  }
}

// The inverse of UnpackReplyFrame; frame needs room for receiveLength + 5 bytes.
void PackReplyFrame(const uint8_t* data, uint16_t receiveLength, uint8_t result,
                    const std::array<uint8_t, 4>& detail, uint8_t* frame) {
  if (receiveLength > 0) std::copy_n(data, receiveLength, frame);
  frame[receiveLength] = result;
  std::copy(detail.begin(), detail.end(), frame + std::size_t{receiveLength} + 1);
}

}  // namespace keylib
