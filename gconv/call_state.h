// What one step call keeps: the engine's state on the stack, rebuilt from the
// descriptor's 8-byte mbstate_t at the start of the call and folded back into
// it at the end, plus the counts the C library wants.
#ifndef GCONV_CALL_STATE_H
#define GCONV_CALL_STATE_H

#include <gconv.h>
#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "generic_iconv/generic_iconv.h"

namespace gconv_bridge {

// The mbstate_t: bits 0-2 of __count stay zero (no bytes are ever kept in
// __value for the library), the others say what __value.__wch holds.
constexpr int HELD_LETTER = 1 << 3;  // a letter held in case a combining mark follows
constexpr int PENDING_CP = 1 << 4;   // a decoded code point not yet written
constexpr int DROPPED = 1 << 5;      // something was skipped under //IGNORE and not yet reported

struct Call {
  iconv_state st;  // first, so the engine's state pointer leads back here
  size_t irreversible;
  bool dropped;
  uint32_t from_word, to_word;  // the sides' udata
};
static_assert(std::is_standard_layout_v<Call> && offsetof(Call, st) == 0);

inline Call *call_of(iconv_state *st) { return reinterpret_cast<Call *>(st); }

// The C library's error flags as the engine's behaviour flags. //IGNORE drops
// what cannot be converted, except that with //TRANSLIT a character without a
// code is still offered for transliteration (and "?" written when declined),
// as the C library's own converters do with both.
inline int engine_flags(int gconv_flags) {
  int f = 0;
  if (gconv_flags & __GCONV_TRANSLIT) f |= NON_ID_TRANSLITERATE;
  if (gconv_flags & __GCONV_IGNORE_ERRORS)
    f |= ILLEGAL_DISCARD | ((gconv_flags & __GCONV_TRANSLIT) ? 0 : NON_ID_DISCARD);
  return f;
}

}  // namespace gconv_bridge

#endif
