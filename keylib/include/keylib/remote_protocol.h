// The wire format between the library's remote mode and the key service
// (lockserver/PROTOCOL.md describes it for people). Pure encoding and
// checking, no I/O; both ends use it.
//
// Request:  'K' 'T' version code  payloadLength(le16)  payload
// Reply:    'K' 'T' version code  acknowledged(le16)  result(le32)  payloadLength(le16)  payload
//
// "acknowledged" is the number of request bytes the service took as this
// request (header and payload). A client that sent another number of bytes
// learns that the service read something else than it meant (-2003).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keylib/key_sizes.h"

namespace keylib::remote {

inline constexpr uint8_t kMagic0 = 'K';
inline constexpr uint8_t kMagic1 = 'T';
inline constexpr uint8_t kVersion = 1;
inline constexpr uint16_t kDefaultPort = 4770;

enum class Request : uint8_t {
  LocateKey = 10,      // payload: key number, le32
  ReadIdVersion = 20,  // payload: key path (1..259 bytes, no zero byte)
  ReadLongId = 21,
  ReadRunTime = 22,
};

inline constexpr std::size_t kRequestHeaderSize = 6;
inline constexpr std::size_t kReplyHeaderSize = 12;
inline constexpr std::size_t kMaxKeyPathLength = kKeyPathSize - 1;
inline constexpr std::size_t kMaxRequestSize = kRequestHeaderSize + kMaxKeyPathLength;
inline constexpr std::size_t kMaxReplyPayload = kMaxKeyPathLength;  // a key path; a long ID is shorter
static_assert(kLongIdSize <= kMaxReplyPayload);
inline constexpr std::size_t kMaxReplySize = kReplyHeaderSize + kMaxReplyPayload;
// A request the service refuses is answered with the header it took (or
// nothing) acknowledged, so the client sees -2003, and the connection is closed.

struct RequestHeader {
  Request code = Request::LocateKey;
  uint16_t payloadLength = 0;
};

enum class HeaderCheck { Ok, BadMagic, BadVersion, UnknownRequest, BadLength };

struct ReplyHeader {
  Request code = Request::LocateKey;
  uint16_t acknowledged = 0;
  int32_t result = 0;
  uint16_t payloadLength = 0;
};

const char* HeaderCheckText(HeaderCheck check);
bool IsKnownRequest(uint8_t code);

std::vector<uint8_t> EncodeRequest(Request code, std::span<const uint8_t> payload);
// Checks a request header and the bound on its payload length.
HeaderCheck ParseRequestHeader(std::span<const uint8_t> header, RequestHeader& out);
// Checks a complete request's payload: a key number of 4 bytes, or a key path
// without zero bytes.
bool RequestPayloadValid(Request code, std::span<const uint8_t> payload);

std::vector<uint8_t> EncodeReply(Request code, uint16_t acknowledged, int32_t result,
                                 std::span<const uint8_t> payload);
// Checks a reply header (magic, version, the request's code, bounded length).
bool ParseReplyHeader(std::span<const uint8_t> header, Request expected, ReplyHeader& out);
// The payload a reply of this code and result must carry: a success carries
// the request's outputs (a key path: 1..259 bytes), a failure nothing.
bool ReplyPayloadFits(Request code, int32_t result, std::size_t length);

}  // namespace keylib::remote
