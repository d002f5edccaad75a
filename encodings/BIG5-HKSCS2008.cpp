// The Big5-HKSCS-2008 encoding descriptor.
#include "encodings/BIG5-HKSCS2008.h"

namespace {

constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[1] = {0x3F};
constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};
constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D};

int ascii_hex_to_int(uint32_t inc) { return enc::ascii_hex_value(inc); }

}  // namespace

extern "C" const encoding_desc big5hk2008_desc = {
    GENERIC_UCS4_NON_ID_CHARS,
    sizeof GENERIC_UCS4_NON_ID_CHARS,
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    ascii_hex_to_int,
    nullptr,
    nullptr,
    nullptr,
    enc::big5hk::read_big5hk2008_char,
    enc::big5hk::read_big5hk2008_wchar,
    enc::big5hk::output_big5hk2008_char,
    enc::big5hk::output_big5hk2008_wchar,
    nullptr,
    enc::big5hk::big5hk2008_inc_to_ucs4,
    enc::big5hk::ucs4_to_big5hk2008_inc,
};
