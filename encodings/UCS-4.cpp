// The UCS-4BE encoding descriptor.
#include "encodings/UCS-4.h"

// Binds a reader and writer whose incs are plain code points; init clears the endianness word,
// which first use settles as big-endian.
extern "C" const encoding_desc ucs4be_desc = {
    ICV_REPLACEMENT_SLOTS,
    enc::ascii_hex_value,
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
