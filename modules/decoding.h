// What the two decoding pairs share: the direct converter from a Big5 inc to
// its code point, which the engine uses in place of the descriptor's
// inc_to_ucs4 (that one knows only ASCII).
#ifndef MODULES_DECODING_H
#define MODULES_DECODING_H

#include "encodings/BIG5-HKSCS2008.h"

namespace decoding {

// U+FFFD stands in the table only so that the replacement character has a
// code to be written as; the seven codes paired with it hold no character, so
// reading them is illegal input, as the C library's converter treats them.
// That also keeps the hex round trip exact: they come back as IL-- strings.
inline constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The code point of a Big5 inc: ASCII is itself, a composite's private inc
// passes on for the engine to expand, a two-byte code goes through the direct
// index. -1 for a code the table lacks or holds only as U+FFFD.
inline int big5hk_inc_to_code_point(uint32_t *dest, uint32_t inc) {
  if (inc < 0x80 || inc >= INC_PRIVATE_BASE) {
    *dest = inc;
    return 1;
  }
  const uint32_t cp = enc::big5hk::code_point_of(inc);
  if (cp == 0 || cp == REPLACEMENT_CHARACTER) return -1;
  *dest = cp;
  return 1;
}

}  // namespace decoding

#endif
