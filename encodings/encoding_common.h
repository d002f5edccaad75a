// Helpers shared by the encodings.
#ifndef ENCODING_COMMON_H
#define ENCODING_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/contract.h"
#include "generic_iconv/replacement.h"

namespace enc {

// Bytes, most significant first, into one inc.
inline uint32_t mb_to_inc(const unsigned char *mb, size_t len) {
  ICV_REQUIRE(len <= 4, contract::MB_AT_MOST_4);
  uint32_t inc = 0;
  for (size_t i = 0; i < len; ++i) inc = (inc << 8) | mb[i];
  return inc;
}

// An inc's significant bytes, most significant first; returns their number.
inline size_t inc_to_mb(uint32_t inc, unsigned char *mb) {
  size_t n = inc < 0x100u ? 1 : inc < 0x10000u ? 2 : inc < 0x1000000u ? 3 : 4;
  for (size_t i = 0; i < n; ++i) mb[i] = static_cast<unsigned char>(inc >> (8 * (n - 1 - i)));
  return n;
}

// Value of a hexadecimal digit given as a whole 32-bit value, -1 otherwise.
inline int ascii_hex_value(uint32_t v) {
  if (v >= 0x30 && v <= 0x39) return static_cast<int>(v - 0x30);
  if (v >= 0x41 && v <= 0x46) return static_cast<int>(v - 0x41 + 10);
  if (v >= 0x61 && v <= 0x66) return static_cast<int>(v - 0x61 + 10);
  return -1;
}

}  // namespace enc

#endif
