// The UTF-8 encoding descriptor. Its incs are code points, so it shares the
// replacement strings and hex digits of the other encodings as they are.
#include "encodings/UTF-8.h"

extern "C" const encoding_desc utf8_desc = {
    ICV_REPLACEMENT_SLOTS,
    enc::ascii_hex_value,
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
