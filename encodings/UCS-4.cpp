// The UCS-4BE encoding descriptor.
#include "encodings/UCS-4.h"

namespace {

// The descriptor's strings, as host-order 32-bit values.
constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[1] = {0x3F};
constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};
constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D};

int ascii_hex_to_int(uint32_t inc) { return enc::ascii_hex_value(inc); }

}  // namespace

extern "C" const encoding_desc ucs4be_desc = {
    GENERIC_UCS4_NON_ID_CHARS,
    sizeof GENERIC_UCS4_NON_ID_CHARS,
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    ascii_hex_to_int,
    enc::ucs4::init_unicode_udata,
    nullptr,
    nullptr,
    enc::ucs4::read_ucs4_char,
    nullptr,
    enc::ucs4::output_ucs4_char,
    nullptr,
    nullptr,
    enc::dummy_inc_to_ucs4,
    enc::dummy_ucs4_to_inc,
};
