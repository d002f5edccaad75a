#include "bench/bare.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "encodings/UTF-8.h"

namespace hkbench {
namespace {

// Code point to code: a two-level index.
constexpr uint32_t BARE_LIMIT = 0x110000;
constexpr size_t BARE_BLOCKS = 800;
uint16_t bare_hi[BARE_LIMIT >> 8];
uint16_t bare_lo[BARE_BLOCKS][256];

// Code to code point, by the code's two bytes with the lead's top bit
// dropped. The four composite codes hold COMPOSITE plus their number.
constexpr uint32_t COMPOSITE = 0x80000000u;
uint32_t bare_dec[128 * 256];
// The same as UTF-8: up to four bytes (a composite's letter and mark fit too).
struct Utf8Code {
  uint32_t bytes;
  uint32_t len;
};
Utf8Code bare_dec_utf8[128 * 256];

struct Composite {
  uint32_t code, letter, mark;
};
constexpr Composite COMPOSITES[4] = {
    {0x8862, 0xCA, 0x304}, {0x8864, 0xCA, 0x30C}, {0x88A3, 0xEA, 0x304}, {0x88A5, 0xEA, 0x30C}};

inline uint32_t be32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline void put_be32(unsigned char *p, uint32_t v) {
  v = __builtin_bswap32(v);
  memcpy(p, &v, 4);
}

inline uint32_t composite_code(uint32_t letter, uint32_t mark) {
  return letter == 0xCA ? (mark == 0x304 ? 0x8862 : 0x8864) : (mark == 0x304 ? 0x88A3 : 0x88A5);
}

void set_decoded(uint32_t code, uint32_t cp, const uint32_t *cps, size_t ncps) {
  const size_t k = (code & 0x7FFF);
  bare_dec[k] = cp;
  unsigned char b[8] = {};
  size_t len = 0;
  for (size_t i = 0; i < ncps; ++i) len += enc::utf8::encode_char(cps[i], b + len);
  memcpy(&bare_dec_utf8[k].bytes, b, 4);
  bare_dec_utf8[k].len = static_cast<uint32_t>(len);
}

inline void put_code(unsigned char *&o, uint32_t code) {
  o[0] = static_cast<unsigned char>(code >> 8);
  o[1] = static_cast<unsigned char>(code);
  o += 2;
}

// Unmapped characters become "?".
inline void put_code_of(unsigned char *&o, uint32_t cp) {
  const uint32_t code = cp < BARE_LIMIT ? bare_lo[bare_hi[cp >> 8]][cp & 0xFF] : 0;
  if (code == 0) *o++ = '?';
  else put_code(o, code);
}

// Plus the test for the four composite sequences so that the output is the
// module's.
__attribute__((noinline)) size_t bare_convert(const unsigned char *in, size_t nchars, unsigned char *out) {
  unsigned char *o = out;
  for (size_t i = 0; i < nchars; ++i) {
    const uint32_t cp = be32(in + 4 * i);
    if (cp < 0x80) {
      *o++ = static_cast<unsigned char>(cp);
      continue;
    }
    if ((cp | 0x20) == 0xEA && i + 1 < nchars) {
      const uint32_t next = be32(in + 4 * i + 4);
      if (next == 0x304 || next == 0x30C) {
        put_code(o, composite_code(cp, next));
        ++i;
        continue;
      }
    }
    put_code_of(o, cp);
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

int search(const CodePair *tab, int n, uint32_t key) {
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (key < tab[mid].key) hi = mid - 1;
    else if (key > tab[mid].key) lo = mid + 1;
    else return mid;
  }
  return -1;
}

void build_bare_tables(const CodePair *tab) {
  size_t used = 1;  // block 0 stays empty: no code
  for (int i = 0; i < TAB_LEN; ++i) {
    const uint32_t cp = tab[i].key;
    uint16_t &b = bare_hi[cp >> 8];
    if (b == 0) {
      if (used == BARE_BLOCKS) {
        fprintf(stderr, "bare index: too many blocks\n");
        exit(2);
      }
      b = static_cast<uint16_t>(used++);
    }
    bare_lo[b][cp & 0xFF] = static_cast<uint16_t>(tab[search(tab, TAB_LEN, cp)].value);
  }
  // Every code has one row; codes the table lacks decode to "?".
  for (uint32_t k = 0; k < 128 * 256; ++k) {
    const uint32_t q = '?';
    set_decoded(k, q, &q, 1);
  }
  for (int i = 0; i < TAB_LEN; ++i) set_decoded(tab[i].value, tab[i].key, &tab[i].key, 1);
  for (uint32_t n = 0; n < 4; ++n) {
    const uint32_t cps[2] = {COMPOSITES[n].letter, COMPOSITES[n].mark};
    set_decoded(COMPOSITES[n].code, COMPOSITE | n, cps, 2);
  }
}

size_t bare_ucs4be_to_big5(const unsigned char *in, size_t n, unsigned char *out) {
  return bare_convert(in, n / 4, out);
}

// Sequence lengths from the lead byte alone: the encoding's own decoder checks
// every byte, which a bare loop over valid text leaves out.
// The loops below keep their ASCII step written out: a shared driver taking
// the rest as a lambda changes their code and so the figures they set.
__attribute__((noinline)) size_t bare_utf8_to_big5(const unsigned char *in, size_t n, unsigned char *out) {
  const unsigned char *p = in, *const end = in + n;
  unsigned char *o = out;
  while (p < end) {
    const uint32_t c = *p;
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
      ++p;
      continue;
    }
    uint32_t cp;
    if (c < 0xE0) {
      cp = (c & 0x1F) << 6 | (p[1] & 0x3Fu);
      p += 2;
    } else if (c < 0xF0) {
      cp = (c & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      p += 3;
    } else {
      cp = (c & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
      p += 4;
    }
    // U+0304 and U+030C are CC 84 and CC 8C.
    if ((cp | 0x20) == 0xEA && end - p >= 2 && p[0] == 0xCC && (p[1] == 0x84 || p[1] == 0x8C)) {
      put_code(o, composite_code(cp, p[1] == 0x84 ? 0x304 : 0x30C));
      p += 2;
      continue;
    }
    put_code_of(o, cp);
  }
  return static_cast<size_t>(o - out);
}

__attribute__((noinline)) size_t bare_big5_to_ucs4be(const unsigned char *in, size_t n, unsigned char *out) {
  const unsigned char *p = in, *const end = in + n;
  unsigned char *o = out;
  while (p < end) {
    const uint32_t c = *p;
    if (c < 0x80) {
      put_be32(o, c);
      o += 4;
      ++p;
      continue;
    }
    const uint32_t cp = bare_dec[(c & 0x7F) << 8 | p[1]];
    p += 2;
    if (cp & COMPOSITE) {
      put_be32(o, COMPOSITES[cp & 3].letter);
      put_be32(o + 4, COMPOSITES[cp & 3].mark);
      o += 8;
      continue;
    }
    put_be32(o, cp);
    o += 4;
  }
  return static_cast<size_t>(o - out);
}

__attribute__((noinline)) size_t bare_big5_to_utf8(const unsigned char *in, size_t n, unsigned char *out) {
  const unsigned char *p = in, *const end = in + n;
  unsigned char *o = out;
  while (p < end) {
    const uint32_t c = *p;
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
      ++p;
      continue;
    }
    const Utf8Code &u = bare_dec_utf8[(c & 0x7F) << 8 | p[1]];
    p += 2;
    memcpy(o, &u.bytes, 4);
    o += u.len;
  }
  return static_cast<size_t>(o - out);
}

}  // namespace hkbench
