// The encoder's code for every code point of U+0000..U+FFFF and
// U+20000..U+2FFFF in one flat array, for the vector runs' gathers (generated
// source: big5hk_flat_encode.cpp, by gen_flat_encode.py beside it). It holds
// what big5hk_index_lookup gives, 0 for no code.
#ifndef SIMD_BIG5HK_FLAT_ENCODE_H
#define SIMD_BIG5HK_FLAT_ENCODE_H

#include <stdint.h>

#define BIG5HK_FLAT_ENCODE_LEN 0x20000u
extern const uint16_t big5hk_flat_encode[BIG5HK_FLAT_ENCODE_LEN + 1];

namespace simd {

// The slot of a code point, for U+0000..U+FFFF and plane 2 only: plane 1
// would land in the BMP's slots.
constexpr uint32_t flat_slot(uint32_t cp) { return cp < 0x10000 ? cp : cp - 0x10000; }
constexpr bool has_flat_slot(uint32_t cp) { return cp < 0x10000 || cp >> 16 == 2; }

}  // namespace simd

#endif
