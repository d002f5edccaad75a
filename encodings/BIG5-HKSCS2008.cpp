// The Big5-HKSCS-2008 encoding descriptor.
#include "encodings/BIG5-HKSCS2008.h"

// Binds the inline Big5 readers, writers and inc converters by position, so slot order matters;
// null init, save and restore slots mean no udata.
extern "C" const encoding_desc big5hk2008_desc = {
    ICV_REPLACEMENT_SLOTS,
    enc::ascii_hex_value,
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
