// The C library's INTERNAL encoding (UCS-4 in host byte order, what its
// decoders hand on and its encoders take) as engine sides, and the two pair
// bindings that use it: the encoding run and the decoding run of the pair
// modules over it.
#ifndef GCONV_INTERNAL_H
#define GCONV_INTERNAL_H

#include <string.h>

#include "modules/decoding.h"
#include "modules/encoding.h"
#include "simd/ascii.h"

namespace gconv_bridge {

// A value no Unicode text holds. As in the C library's own converters,
// U+FEFF, U+FFFE and U+FFFF are characters here (its decoders have already
// dealt with byte-order marks); Big5-HKSCS-2008 has no code for them.
inline bool illegal_value(uint32_t v) { return v > 0x7FFFFFFF || (v >= 0xD800 && v <= 0xDFFF); }

inline uint32_t word_at(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

struct FromInternal : sides::FromCommon {
  static constexpr const encoding_desc *desc = nullptr;
  static constexpr bool has_udata = false;
  static int read(iconv_state *st, const char *p, size_t n, uint32_t *inc) {
    if (n < 4) {
      st->_errno = EINVAL;
      return 0;
    }
    const uint32_t v = word_at(reinterpret_cast<const unsigned char *>(p));
    if (illegal_value(v)) [[unlikely]] {
      st->_errno = EILSEQ;
      return 4;
    }
    *inc = v;
    return 4;
  }
  static int inc_to_ucs4(const iconv_state *, uint32_t *u, size_t *ulen, uint32_t inc) {
    return enc::dummy_inc_to_ucs4(u, ulen, inc);
  }
  static void save(iconv_state *) {}
  static void restore(iconv_state *) {}
  static void init(iconv_state *) {}
};

using ToInternal = sides::ToHostWords;

// INTERNAL as the encoding run reads it: UCS-4BE's reading in host order,
// with nothing to settle first.
struct InternalIn {
  static constexpr size_t ASCII_BYTES = 4;
  struct Decoded {
    uint32_t cp;
    int len;
  };
  static bool ready(const iconv_state *) { return true; }
  // Every character of four bytes writes at most 2.
  static size_t span(size_t in_left, size_t out_left) {
    const size_t chars = in_left / 4 < out_left / 2 ? in_left / 4 : out_left / 2;
    return 4 * chars;
  }
  // ASCII characters one at a time up to eight, then eight at a time while
  // they last: words of text between other characters are short, and the
  // vector test would fail at most of them.
  static size_t ascii(const unsigned char *p, const unsigned char *stop, unsigned char *o, bool) {
    size_t n = 0;
    for (uint32_t v; n < 32 && p + n < stop && (v = word_at(p + n)) - 1 < 0x7F; n += 4)  // not NUL, below 0x80
      *o++ = static_cast<unsigned char>(v);
    if (n < 32) return n;
    while (stop - (p + n) >= 32 && simd::ascii::narrow8<false>(p + n, o)) {
      n += 32;
      o += 8;
    }
    return n;
  }
  static Decoded decode(const unsigned char *p, size_t avail) {
    if (avail < 4) return {0, 0};
    return {word_at(p), 4};
  }
  static simd::Progress vector(const unsigned char *p, size_t n, unsigned char *o, size_t room, bool nul_stops) {
    return simd::ucs4_to_big5<false>(p, n, o, room, nul_stops);
  }
  // The reader's illegal values are the full step's.
  static bool is_char(uint32_t v) { return !illegal_value(v); }
};

struct InternalToBig5 : encoding::Encoder<FromInternal, InternalIn> {};

struct Big5ToInternal : decoding::Decoder<ToInternal, decoding::WordOut<false>> {};

}  // namespace gconv_bridge

#endif
