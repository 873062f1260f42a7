// The answer by which a mass-storage key identifies itself to a standard INQUIRY.
#include "keylib/keylib.h"

namespace keylib {

const uint8_t KeyInquiryData[36] = {
    0x00, 0x80, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00,              // direct access, removable
    'T',  'o',  'k',  'v',  'a',  'r',  0x00, 0x00,              // vendor
    'T',  'o',  'k',  'v',  'a',  'r',  'C',  'o',               // product
    '.',  ',',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    '1',  '.',  '0',  '0',                                       // revision
};

}  // namespace keylib
