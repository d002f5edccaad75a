// The UTF-8 encoding descriptor.
#include "encodings/UTF-8.h"

namespace {

// The incs are code points, so the strings are the same values as UCS-4's.
constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[1] = {0x3F};
constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};
constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D};

int ascii_hex_to_int(uint32_t inc) { return enc::ascii_hex_value(inc); }

}  // namespace

extern "C" const encoding_desc utf8_desc = {
    GENERIC_UCS4_NON_ID_CHARS,
    sizeof GENERIC_UCS4_NON_ID_CHARS,
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    ascii_hex_to_int,
    enc::utf8::init_utf8_udata,
    enc::utf8::save_utf8_udata,
    enc::utf8::restore_utf8_udata,
    enc::utf8::read_utf8_char,
    nullptr,
    enc::utf8::output_utf8_char,
    nullptr,
    nullptr,
    enc::dummy_inc_to_ucs4,
    enc::utf8::ucs4_to_utf8_inc,
};
