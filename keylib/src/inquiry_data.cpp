// The standard INQUIRY and the answer by which a mass-storage key identifies itself.
#include <cstring>

#include "keylib/keylib.h"

namespace keylib {

const uint8_t KeyInquiryData[kInquiryLength] = {
    0x00, 0x80, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00,              // direct access, removable
    'T',  'o',  'k',  'v',  'a',  'r',  0x00, 0x00,              // vendor
    'T',  'o',  'k',  'v',  'a',  'r',  'C',  'o',               // product
    '.',  ',',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    '1',  '.',  '0',  '0',                                       // revision
};

uint8_t WriteInquiryCdb(uint8_t (&cdb)[16]) {
  constexpr uint8_t kInquiryCdbLength = 6;
  std::memset(cdb, 0, sizeof cdb);
  cdb[0] = kInquiryOpcode;
  cdb[4] = kInquiryLength;  // allocation length
  return kInquiryCdbLength;
}

bool IsKeyInquiryAnswer(const uint8_t* data, std::size_t length) {
  return length == kInquiryLength && std::memcmp(data, KeyInquiryData, kInquiryLength) == 0;
}

}  // namespace keylib
