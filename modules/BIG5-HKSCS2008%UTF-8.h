// The Big5-HKSCS-2008 to UTF-8 pair: decoding, composites to letter and mark.
#ifndef MODULES_BIG5_HKSCS2008_UTF_8_H
#define MODULES_BIG5_HKSCS2008_UTF_8_H

#include <string.h>

#include "modules/decoding.h"
#include "simd/ascii.h"

namespace pairs {

// Code points as their shortest UTF-8 forms: at most 4 bytes for a 2-byte code.
struct Utf8Out {
  static constexpr size_t EXPANSION = 2;
  static constexpr size_t ASCII_BYTES = 1;
  static size_t ascii16(const unsigned char *in, unsigned char *out, bool nul_stops) {
    return simd::ascii::copy16(in, out, nul_stops);
  }
  static simd::Progress vector(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
    return simd::big5_to_utf8(in, n, out, room, nul_stops);
  }
  // The form from the index in one four-byte store (a two-byte code may
  // fill four bytes); its length follows from its first byte.
  static size_t put_code(unsigned lead, unsigned trail, unsigned char *out) {
    const uint32_t form = big5hk_decode_utf8[(lead - 0x80) << 8 | trail];
    memcpy(out, &form, 4);
    const uint32_t first = form & 0xFF;
    return (first != 0) + (first >= 0xC0) + (first >= 0xE0) + (first >= 0xF0);
  }
  static size_t put(uint32_t cp, unsigned char *out) { return enc::utf8::encode_char(cp, out); }
};

struct Big5HkToUtf8 : decoding::Decoder<sides::ToUtf8, Utf8Out> {};

}  // namespace pairs

#endif
