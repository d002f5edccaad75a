// The scalar forms of the runs' kernels: what every processor runs, what the
// vector forms must equal, and what finishes their tails. The ASCII steps are
// in scalar_ascii.h.
//
// Plain runs (each converts the leading characters it alone can take and
// returns how far it got, always a character boundary; anything else, and a
// character the room cannot take, is left to the caller's scalar step):
//   big5_to_utf32<BigEndian>   ASCII and two-byte codes of one code point;
//   big5_to_utf8               the same, as UTF-8;
//   utf8_to_big5               characters with a code that start no composite;
//   ucs4_to_big5<BigEndian>    the same from UCS-4.
// NUL is plain only without nul_stops.
#ifndef SIMD_SCALAR_H
#define SIMD_SCALAR_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "encodings/UTF-8.h"
#include "encodings/big5hkscs2008_composites.h"
#include "encodings/big5hkscs2008_tables.h"
#include "simd/form.h"
#include "simd/scalar_ascii.h"

namespace simd {

// Whether a composite starts with the code point (the encoder must see what follows it).
constexpr bool starts_composite(uint32_t cp) {
  for (const enc::big5hk::CompositeRow &row : enc::big5hk::COMPOSITE_ROWS)
    if (row.letter == cp) return true;
  return false;
}

namespace scalar {

template <bool BigEndian>
Progress big5_to_utf32(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  size_t i = 0, o = 0, c = 0;
  while (i < n && room - o >= 4) {
    const uint32_t b = in[i];
    uint32_t cp = b;
    size_t len = 1;
    if (b >= 0x80) {
      if (n - i < 2) break;
      cp = big5hk_decode_lookup(b, in[i + 1]);
      if (cp == 0) break;
      len = 2;
    } else if (b == 0 && nul_stops) {
      break;
    }
    put_word(out + o, cp, BigEndian);
    o += 4;
    i += len;
    ++c;
  }
  return {i, o, c};
}

// The form's length from its first byte (first byte lowest in the word).
inline size_t utf8_form_len(uint32_t form) {
  const uint32_t first = form & 0xFF;
  return 1 + (first >= 0xC0) + (first >= 0xE0) + (first >= 0xF0);
}

inline Progress big5_to_utf8(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  size_t i = 0, o = 0, c = 0;
  while (i < n) {
    const uint32_t b = in[i];
    if (b < 0x80) {
      if ((b == 0 && nul_stops) || o == room) break;
      out[o++] = static_cast<unsigned char>(b);
      ++i;
      ++c;
      continue;
    }
    if (n - i < 2) break;
    const uint32_t form = big5hk_decode_utf8[(b - 0x80) << 8 | in[i + 1]];
    const size_t len = utf8_form_len(form);
    if (form == 0 || room - o < len) break;
    memcpy(out + o, &form, len);
    o += len;
    i += 2;
    ++c;
  }
  return {i, o, c};
}

// The code of a character of the plain case, 0 for none (a code point
// without a code, or the letter of a composite, which the caller decides).
inline uint32_t plain_code(uint32_t cp, bool nul_stops) {
  if (cp < 0x80) return cp != 0 || !nul_stops ? 0x10000 | cp : 0;  // marked, so that NUL is a code too
  if (starts_composite(cp)) return 0;
  return big5hk_index_lookup(cp);
}

inline size_t put_code(unsigned char *o, uint32_t code) {
  if (code & 0x10000) {
    *o = static_cast<unsigned char>(code);
    return 1;
  }
  o[0] = static_cast<unsigned char>(code >> 8);
  o[1] = static_cast<unsigned char>(code);
  return 2;
}

inline Progress utf8_to_big5(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  size_t i = 0, o = 0, c = 0;
  while (i < n) {
    const enc::utf8::Decoded d = enc::utf8::decode_char(in + i, n - i);
    if (d.len <= 0) break;
    const uint32_t code = plain_code(d.cp, nul_stops);
    if (code == 0 || room - o < (code & 0x10000 ? 1u : 2u)) break;
    o += put_code(out + o, code);
    i += static_cast<size_t>(d.len);
    ++c;
  }
  return {i, o, c};
}

template <bool BigEndian>
Progress ucs4_to_big5(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  size_t i = 0, o = 0, c = 0;
  while (n - i >= 4) {
    uint32_t v;
    memcpy(&v, in + i, 4);
    const uint32_t code = plain_code(BigEndian ? __builtin_bswap32(v) : v, nul_stops);
    if (code == 0 || room - o < (code & 0x10000 ? 1u : 2u)) break;
    o += put_code(out + o, code);
    i += 4;
    ++c;
  }
  return {i, o, c};
}

}  // namespace scalar
}  // namespace simd

#endif
