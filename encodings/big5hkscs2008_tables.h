// The Big5-HKSCS-2008 character data (generated source: big5hkscs2008_tables.cpp).
#ifndef BIG5HKSCS2008_TABLES_H
#define BIG5HKSCS2008_TABLES_H

#include "generic_iconv/generic_iconv.h"

#define UNICODE_BIG5HK2008_TAB_LEN 18470
#define BIG5HK2008_UNICODE_TAB_LEN 1
#define PINC_HKSCS2008_TAB_LEN 4

extern "C" {
ICV_EXPORT extern const code_pair unicode_big5hk2008_tab[UNICODE_BIG5HK2008_TAB_LEN];
ICV_EXPORT extern const code_pair big5hk2008_unicode_tab[BIG5HK2008_UNICODE_TAB_LEN];
ICV_EXPORT extern const code_pair pinc_hkscs2008_tab[PINC_HKSCS2008_TAB_LEN];
ICV_EXPORT extern const code_pair hkscs2008_pinc_tab[PINC_HKSCS2008_TAB_LEN];

// Binary search over rows ascending by key: a row index or -1.
int find_code_pair(const code_pair *tab, int n, uint32_t key);

// The encode index over unicode_big5hk2008_tab, one flat array that the
// encoders and the vector runs' gathers share: for every code point of the
// BMP and plane 2 (the planes with codes) the code that find_code_pair would
// find, 0 when none; the slot after the last is 0.
#define BIG5HK_ENCODE_SLOTS 0x20000u
extern const uint16_t big5hk_encode_index[BIG5HK_ENCODE_SLOTS + 1];

// Direct index of the decoders: a byte pair whose lead has the top bit set to
// the one code point a decoder writes for it; 0 for every pair that is no code
// of the table, for the four composite codes (they decode to two code points)
// and for the seven codes the table keeps only as U+FFFD (no character).
// big5hk_decode_utf8 holds the same code points as UTF-8 bytes, first byte
// lowest.
#define BIG5HK_DECODE_INDEX_LEN (128 * 256)
extern const uint32_t big5hk_decode_index[BIG5HK_DECODE_INDEX_LEN];
extern const uint32_t big5hk_decode_utf8[BIG5HK_DECODE_INDEX_LEN];
}

// The slot of a code point of the BMP or plane 2 (plane 1 would land in the BMP's).
constexpr uint32_t big5hk_encode_slot(uint32_t cp) { return cp < 0x10000 ? cp : cp - 0x10000; }
constexpr bool big5hk_has_encode_slot(uint32_t cp) { return cp < 0x10000 || cp >> 16 == 2; }

inline uint32_t big5hk_index_lookup(uint32_t cp) {
  return big5hk_has_encode_slot(cp) ? big5hk_encode_index[big5hk_encode_slot(cp)] : 0;
}

// The code point a decoder writes for a lead byte 0x80-0xFF and any next
// byte, 0 when there is no one code point (see big5hk_decode_index).
inline uint32_t big5hk_decode_lookup(unsigned lead, unsigned trail) {
  return big5hk_decode_index[(lead - 0x80) << 8 | trail];
}

#endif
