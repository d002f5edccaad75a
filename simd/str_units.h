// The ASCII step of the Python codec's encoder over a str's two- or
// four-byte units: how many of the next block (sixteen units, or eight of
// four bytes) lead below 0x80, their bytes written (a whole block is
// written; the rest is to be overwritten). SSE2 where the target has it
// (every x86-64 processor), else the scalar loop.
#ifndef SIMD_STR_UNITS_H
#define SIMD_STR_UNITS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace simd::str_units {

template <class U>
constexpr size_t BLOCK = sizeof(U) == 4 ? 8 : 16;

template <class U>
size_t scalar_ascii(const U *in, unsigned char *out) {
  size_t i = 0;
  for (; i < BLOCK<U> && in[i] < 0x80; ++i) out[i] = static_cast<unsigned char>(in[i]);
  return i;
}

inline size_t ascii16(const uint16_t *in, unsigned char *out) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 8));
  // All ones for a unit below 0x80, packed to a byte each.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i low_a = _mm_cmpeq_epi16(_mm_and_si128(a, high), _mm_setzero_si128());
  const __m128i low_b = _mm_cmpeq_epi16(_mm_and_si128(b, high), _mm_setzero_si128());
  const auto ascii = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low_a, low_b)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(a, b));
  return static_cast<size_t>(__builtin_ctz(~ascii | 0x10000u));
#else
  return scalar_ascii(in, out);
#endif
}

inline size_t ascii8(const uint32_t *in, unsigned char *out) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4));
  const __m128i high = _mm_set1_epi32(static_cast<int>(0xFFFFFF80u));
  const __m128i low_a = _mm_cmpeq_epi32(_mm_and_si128(a, high), _mm_setzero_si128());
  const __m128i low_b = _mm_cmpeq_epi32(_mm_and_si128(b, high), _mm_setzero_si128());
  const __m128i low = _mm_packs_epi32(low_a, low_b);
  const auto ascii = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, low))) & 0xFFu;
  // Units above 0x7FFF saturate; only those below 0x80 count.
  const __m128i w = _mm_packs_epi32(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(w, w));
  return static_cast<size_t>(__builtin_ctz(~ascii | 0x100u));
#else
  return scalar_ascii(in, out);
#endif
}

inline size_t ascii_block(const uint16_t *in, unsigned char *out) { return ascii16(in, out); }
inline size_t ascii_block(const uint32_t *in, unsigned char *out) { return ascii8(in, out); }

}  // namespace simd::str_units

#endif
