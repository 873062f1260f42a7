// The remote wire format: building and checking frames.
#include "keylib/remote_protocol.h"

#include <cstring>

#include "keylib/protocol.h"
#include "keylib/result_codes.h"

namespace keylib::remote {
namespace {

// A LocateKey request carries just the key number as a le32; the header check and the payload
// check both hold it to this size.
constexpr std::size_t kKeyNumberSize = 4;

// The outputs a confirmed request carries back; 0 for a key path (variable).
std::size_t SuccessPayloadSize(Request code) {
  switch (code) {
    case Request::ReadIdVersion: return 8;  // id, version (le32 each)
    case Request::ReadLongId: return kLongIdSize;
    case Request::ReadRunTime: return 8;    // periods, countdown
    case Request::LocateKey: break;
  }
  return 0;
}

// Indexes three bytes unchecked, so the caller must test the length first, as ParseReplyHeader
// does.
bool HasMagicAndVersion(std::span<const uint8_t> header) {
  return header[0] == kMagic0 && header[1] == kMagic1 && header[2] == kVersion;
}

}  // namespace

const char* HeaderCheckText(HeaderCheck check) {
  switch (check) {
    case HeaderCheck::Ok: return "ok";
    case HeaderCheck::BadMagic: return "not a key service request";
    case HeaderCheck::BadVersion: return "unsupported protocol version";
    case HeaderCheck::UnknownRequest: return "unknown request";
    case HeaderCheck::BadLength: return "payload length out of bounds";
  }
  return "?";
}

// Tests the raw byte before ParseRequestHeader casts it to Request; a new request code has to be
// added here as well.
bool IsKnownRequest(uint8_t code) {
  return code == static_cast<uint8_t>(Request::LocateKey) ||
         code == static_cast<uint8_t>(Request::ReadIdVersion) ||
         code == static_cast<uint8_t>(Request::ReadLongId) ||
         code == static_cast<uint8_t>(Request::ReadRunTime);
}

// The payload length travels in 16 bits, so payload must stay under 65536 bytes.
std::vector<uint8_t> EncodeRequest(Request code, std::span<const uint8_t> payload) {
  std::vector<uint8_t> frame(kRequestHeaderSize + payload.size());
  frame[0] = kMagic0;
  frame[1] = kMagic1;
  frame[2] = kVersion;
  frame[3] = static_cast<uint8_t>(code);
  StoreLe16(frame.data() + 4, static_cast<uint16_t>(payload.size()));
  if (!payload.empty()) std::memcpy(frame.data() + kRequestHeaderSize, payload.data(), payload.size());
  return frame;
}

// The size test comes first because the later ones index the header. out is written only when the
// result is Ok.
HeaderCheck ParseRequestHeader(std::span<const uint8_t> header, RequestHeader& out) {
  if (header.size() < kRequestHeaderSize) return HeaderCheck::BadLength;
  if (header[0] != kMagic0 || header[1] != kMagic1) return HeaderCheck::BadMagic;
  if (header[2] != kVersion) return HeaderCheck::BadVersion;
  if (!IsKnownRequest(header[3])) return HeaderCheck::UnknownRequest;
  const auto code = static_cast<Request>(header[3]);
  const uint16_t length = LoadLe16(header.data() + 4);
  // LocateKey needs exactly 4 bytes, while the other requests carry a path of 1 to
  // kMaxKeyPathLength bytes; a ReadLongId with length 0 is a BadLength.
  const bool fits = code == Request::LocateKey ? length == kKeyNumberSize
                                               : length >= 1 && length <= kMaxKeyPathLength;
  if (!fits) return HeaderCheck::BadLength;
  out = {code, length};
  return HeaderCheck::Ok;
}

bool RequestPayloadValid(Request code, std::span<const uint8_t> payload) {
  if (code == Request::LocateKey) return payload.size() == kKeyNumberSize;
  if (payload.empty() || payload.size() > kMaxKeyPathLength) return false;
  // The path travels without a terminator, and a zero byte inside it would cut it short once used
  // as a C string.
  return std::memchr(payload.data(), 0, payload.size()) == nullptr;
}

// RemoteClient compares acknowledged with the size of the whole request frame, header included,
// and ends the connection on a mismatch.
std::vector<uint8_t> EncodeReply(Request code, uint16_t acknowledged, int32_t result,
                                 std::span<const uint8_t> payload) {
  std::vector<uint8_t> frame(kReplyHeaderSize + payload.size());
  frame[0] = kMagic0;
  frame[1] = kMagic1;
  frame[2] = kVersion;
  frame[3] = static_cast<uint8_t>(code);
  StoreLe16(frame.data() + 4, acknowledged);
  // A negative result travels as its two's complement and is cast back by ParseReplyHeader: -1088
  // is sent as C0 FB FF FF.
  StoreLe32(frame.data() + 6, static_cast<uint32_t>(result));
  StoreLe16(frame.data() + 10, static_cast<uint16_t>(payload.size()));
  if (!payload.empty()) std::memcpy(frame.data() + kReplyHeaderSize, payload.data(), payload.size());
  return frame;
}

bool ParseReplyHeader(std::span<const uint8_t> header, Request expected, ReplyHeader& out) {
  if (header.size() < kReplyHeaderSize || !HasMagicAndVersion(header)) return false;
  // A reply to a different request is refused, since its payload would be read with the wrong
  // layout.
  if (header[3] != static_cast<uint8_t>(expected)) return false;
  const uint16_t length = LoadLe16(header.data() + 10);
  // Bounds the length before RemoteClient sizes its receive buffer by it.
  if (length > kMaxReplyPayload) return false;
  out = {expected, LoadLe16(header.data() + 4), static_cast<int32_t>(LoadLe32(header.data() + 6)),
         length};
  return true;
}

// RemoteClient copies the outputs relying on this check, so a success must have the exact size: a
// ReadIdVersion reply of 7 bytes is refused, since 8 are copied. A failure must carry no payload.
bool ReplyPayloadFits(Request code, int32_t result, std::size_t length) {
  if (result != kResultSuccess) return length == 0;
  if (code == Request::LocateKey) return length >= 1 && length <= kMaxKeyPathLength;
  return length == SuccessPayloadSize(code);
}

}  // namespace keylib::remote
