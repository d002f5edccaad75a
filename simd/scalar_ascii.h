// The scalar forms of the fast runs' ASCII steps (a stop byte is one of 0x80
// or more, or 0 with nul_stops); simd/sse2.h has the same with SSE2 and
// simd/ascii.h picks one.
//   ascii_run(in, out, n, nul_stops)   the bytes before the first stop byte,
//                                      copied to out when out is not null;
//                                      returns their count;
//   copy16(in, out, nul_stops)         sixteen bytes stored; returns how many
//                                      come before the first stop byte;
//   widen16<BigEndian>(in, out, nul)   the same, sixteen bytes written as
//                                      sixteen 32-bit words;
//   narrow8<BigEndian>(in, out)        eight 32-bit words 1..0x7F written as
//                                      eight bytes; false (nothing written)
//                                      when any is not;
//   widen16_halves(in, out, nul)       as widen16, as host-order 16-bit units.
#ifndef SIMD_SCALAR_ASCII_H
#define SIMD_SCALAR_ASCII_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "encodings/UTF-8.h"

namespace simd::scalar {

using enc::utf8::ascii_run;

inline size_t copy16(const unsigned char *in, unsigned char *out, bool nul_stops) {
  memcpy(out, in, 16);
  return ascii_run(in, nullptr, 16, nul_stops);
}

inline void put_word(unsigned char *o, uint32_t cp, bool big_endian) {
  const uint32_t w = big_endian ? __builtin_bswap32(cp) : cp;
  memcpy(o, &w, 4);
}

template <bool BigEndian>
size_t widen16(const unsigned char *in, unsigned char *out, bool nul_stops) {
  for (size_t k = 0; k < 16; ++k) put_word(out + 4 * k, in[k], BigEndian);
  return ascii_run(in, nullptr, 16, nul_stops);
}

template <bool BigEndian>
bool narrow8(const unsigned char *in, unsigned char *out) {
  uint32_t v[8];
  memcpy(v, in, sizeof v);
  uint32_t bad = 0;
  for (uint32_t &w : v) {
    if (BigEndian) w = __builtin_bswap32(w);
    bad |= w - 1 >= 0x7F;
  }
  if (bad) return false;
  for (int k = 0; k < 8; ++k) out[k] = static_cast<unsigned char>(v[k]);
  return true;
}

inline size_t widen16_halves(const unsigned char *in, unsigned char *out, bool nul_stops) {
  for (size_t k = 0; k < 16; ++k) {
    const uint16_t h = in[k];
    memcpy(out + 2 * k, &h, 2);
  }
  return ascii_run(in, nullptr, 16, nul_stops);
}

}  // namespace simd::scalar

#endif
