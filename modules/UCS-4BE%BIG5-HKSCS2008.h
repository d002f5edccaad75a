// The UCS-4BE to Big5-HKSCS-2008 pair: composing, with the encoding run.
#ifndef MODULES_UCS_4BE_BIG5_HKSCS2008_H
#define MODULES_UCS_4BE_BIG5_HKSCS2008_H

#include <string.h>

#include "modules/encoding.h"
#include "simd/ascii.h"

namespace pairs {

// UCS-4BE as the encoding run reads it.
struct Ucs4BeIn {
  static constexpr size_t ASCII_BYTES = 4;
  struct Decoded {
    uint32_t cp;
    int len;
  };
  // Only a settled big-endian word: the reader settles it on the first character.
  static bool ready(const iconv_state *st) {
    const auto *word = static_cast<const uint32_t *>(st->from_enc_udata);
    return word != nullptr && (*word & enc::ucs4::ENDIANNESS_SET) && !(*word & enc::ucs4::LITTLE_ENDIAN_BITS);
  }
  // Every character of four bytes writes at most 2.
  static size_t span(size_t in_left, size_t out_left) {
    const size_t chars = in_left / 4 < out_left / 2 ? in_left / 4 : out_left / 2;
    return 4 * chars;
  }
  static uint32_t value(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
  }
  // One ASCII character, then eight at a time while they last.
  static size_t ascii(const unsigned char *p, const unsigned char *stop, unsigned char *o, bool) {
    if (value(p) - 1 >= 0x7F) return 0;  // NUL and everything from 0x80
    *o++ = p[3];
    size_t n = 4;
    while (stop - (p + n) >= 32 && simd::ascii::narrow8<true>(p + n, o)) {
      n += 32;
      o += 8;
    }
    return n;
  }
  static simd::Progress vector(const unsigned char *p, size_t n, unsigned char *o, size_t room, bool nul_stops) {
    return simd::ucs4_to_big5<true>(p, n, o, room, nul_stops);
  }
  static Decoded decode(const unsigned char *p, size_t avail) {
    if (avail < 4) return {0, 0};
    return {value(p), 4};
  }
  // A byte-order mark and the reader's illegal values are the full step's.
  static bool is_char(uint32_t v) { return v != enc::ucs4::BYTE_ORDER_MARK && !enc::ucs4::is_illegal_value(v); }
};

struct Ucs4BeToBig5Hk : encoding::Encoder<sides::FromUcs4Be, Ucs4BeIn> {};

}  // namespace pairs

#endif
