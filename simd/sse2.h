// The SSE2 forms of the ASCII steps of simd/scalar.h (SSE2 is in every
// x86-64 processor: no run-time choice).
#ifndef SIMD_SSE2_H
#define SIMD_SSE2_H

#include <emmintrin.h>

#include "simd/scalar_ascii.h"

namespace simd::sse2 {

// The bits of the stop bytes among sixteen, and bit 16.
inline unsigned stops16(__m128i v, bool nul_stops) {
  unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v));
  if (nul_stops) stop |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
  // Bit 16 stands for "no stop byte": a count of trailing zeros then gives 16, and the builtin is
  // never called on 0, where its result is undefined.
  return stop | 0x10000u;
}

// Whole blocks of sixteen go through SSE2 and the scalar form finishes the tail. As i never passes
// n, n - i cannot wrap.
inline size_t ascii_run(const unsigned char *in, unsigned char *out, size_t n, bool nul_stops) {
  size_t i = 0;
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
    const unsigned stop = stops16(v, nul_stops);
    if (stop != 0x10000u) {
      const size_t k = static_cast<size_t>(__builtin_ctz(stop));
      // Only the k bytes before the stop are written, so out is untouched from the returned count
      // on. With the first stop at byte 5 of the block, k is 5.
      if (out) memcpy(out + i, in + i, k);
      return i + k;
    }
    if (out) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
  }
  // Fewer than 16 bytes are left here. A null out is passed on as null, not offset by i, so the
  // tail still only counts.
  return i + scalar::ascii_run(in + i, out ? out + i : nullptr, n - i, nul_stops);
}

// All sixteen bytes are read and written wherever the stop falls, so both buffers need 16 bytes;
// those past the returned count are not part of the run.
inline size_t copy16(const unsigned char *in, unsigned char *out, bool nul_stops) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
  return static_cast<size_t>(__builtin_ctz(stops16(v, nul_stops)));
}

// Two rounds of interleaving with zero turn bytes into 32-bit words. 64 bytes of out are written
// whatever the result.
template <bool BigEndian>
size_t widen16(const unsigned char *in, unsigned char *out, bool nul_stops) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  auto *o = reinterpret_cast<__m128i *>(out);
  if constexpr (BigEndian) {
    // Zero goes first in each pair, so the byte ends up last in its word: 0x41 becomes 00 00 00
    // 41.
    const __m128i lo = _mm_unpacklo_epi8(zero, v), hi = _mm_unpackhi_epi8(zero, v);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(zero, lo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(zero, lo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(zero, hi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(zero, hi));
  } else {
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
  }
  return static_cast<size_t>(__builtin_ctz(stops16(v, nul_stops)));
}

template <bool BigEndian>
bool narrow8(const unsigned char *in, unsigned char *out) {
  // Everything but the character's byte must be zero, and the character 1..0x7F.
  const __m128i keep = _mm_set1_epi32(static_cast<int>(BigEndian ? 0x80FFFFFFu : 0xFFFFFF80u));
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16));
  const __m128i bad = _mm_or_si128(_mm_and_si128(a, keep), _mm_and_si128(b, keep));
  const __m128i nul = _mm_or_si128(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(b, zero));
  // Both tests come before the store, so a refusal leaves out unwritten.
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF || _mm_movemask_epi8(nul) != 0) return false;
  // Big-endian 00 00 00 41 loads as 0x41000000, and the shift brings it to 0x41. Values are
  // 1..0x7F by now, so neither saturating pack alters them.
  const __m128i w = BigEndian ? _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24)) : _mm_packs_epi32(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(w, w));
  return true;
}

// Writes 32 bytes of out whatever the result.
inline size_t widen16_halves(const unsigned char *in, unsigned char *out, bool nul_stops) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(v, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(v, zero));
  return static_cast<size_t>(__builtin_ctz(stops16(v, nul_stops)));
}

}  // namespace simd::sse2

#endif
