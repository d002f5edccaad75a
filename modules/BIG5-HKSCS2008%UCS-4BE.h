// The Big5-HKSCS-2008 to UCS-4BE pair: decoding, composites to letter and mark.
#ifndef MODULES_BIG5_HKSCS2008_UCS_4BE_H
#define MODULES_BIG5_HKSCS2008_UCS_4BE_H

#include <emmintrin.h>
#include <string.h>

#include "modules/decoding.h"

namespace pairs {

// Code points as four bytes, most significant first.
struct Ucs4BeOut {
  static constexpr size_t EXPANSION = 4;
  static constexpr size_t ASCII_BYTES = 4;
  // Sixteen bytes widened to sixteen big-endian words.
  static size_t ascii16(const unsigned char *in, unsigned char *out, bool nul_stops) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (nul_stops) stop |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    const __m128i lo = _mm_unpacklo_epi8(zero, v), hi = _mm_unpackhi_epi8(zero, v);
    auto *o = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(zero, lo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(zero, lo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(zero, hi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(zero, hi));
    return static_cast<size_t>(__builtin_ctz(stop | 0x10000u));
  }
  static size_t put_code(unsigned lead, unsigned trail, unsigned char *out) {
    const uint32_t cp = big5hk_decode_lookup(lead, trail);
    return cp != 0 ? put(cp, out) : 0;
  }
  static size_t put(uint32_t cp, unsigned char *out) {
    const uint32_t be = __builtin_bswap32(cp);
    memcpy(out, &be, 4);
    return 4;
  }
};

struct Big5HkToUcs4Be : decoding::Decoder<sides::ToUcs4Be, Ucs4BeOut> {};

}  // namespace pairs

#endif
