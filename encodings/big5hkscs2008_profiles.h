// The opt-in readings of Big5 that archives need beyond Big5-HKSCS-2008: what
// the web reads (the WHATWG index), and the user-defined areas as the
// private-use code points that code page 950 and the older Hong Kong
// converters gave them. Reached only on the full step, never by the fast runs.
#ifndef ENCODINGS_BIG5HKSCS2008_PROFILES_H
#define ENCODINGS_BIG5HKSCS2008_PROFILES_H

#include <stdint.h>

#include "encodings/big5hkscs2008_tables.h"
#include "encodings/big5hkscs2008_web.h"

namespace enc::big5hk {

// A code read under a profile travels as a tagged inc: the kind in the top
// byte, the code point below. Plain incs stay below 0x10000, pincs above.
inline constexpr uint32_t WEB_INC = 0x01000000u;
inline constexpr uint32_t EUDC_INC = 0x02000000u;
inline constexpr uint32_t PROFILE_INC_KIND = 0xFF000000u;
inline constexpr uint32_t PROFILE_INC_CODE_POINT = 0x00FFFFFFu;
static_assert(EUDC_INC < INC_PRIVATE_BASE);

constexpr unsigned TRAILS_PER_LEAD = 157;

// A trail byte's place among the 157 (0x40-0x7E, then 0xA1-0xFE).
constexpr unsigned trail_index(unsigned trail) { return trail < 0x7F ? trail - 0x40 : trail - 0x62; }
constexpr unsigned trail_of_index(unsigned i) { return i < 0x3F ? 0x40 + i : 0x62 + i; }

// One user-defined area, row by row from its first code: leads first..last,
// the first lead from trail index `skip` on.
struct EudcArea {
  unsigned first_lead;
  unsigned last_lead;
  unsigned skip;
  uint32_t first_code_point;
  constexpr uint32_t size() const { return (last_lead - first_lead + 1) * TRAILS_PER_LEAD - skip; }
};

inline constexpr EudcArea EUDC_AREAS[] = {
    {0xFA, 0xFE, 0, 0xE000},   // FA40-FEFE: U+E000-U+E310
    {0x8E, 0xA0, 0, 0xE311},   // 8E40-A0FE: U+E311-U+EEB7
    {0x81, 0x8D, 0, 0xEEB8},   // 8140-8DFE: U+EEB8-U+F6B0
    {0xC6, 0xC8, 63, 0xF6B1},  // C6A1-C8FE: U+F6B1-U+F848
};
inline constexpr uint32_t EUDC_FIRST_CODE_POINT = 0xE000;
inline constexpr uint32_t EUDC_LAST_CODE_POINT = 0xF848;

constexpr bool eudc_areas_follow_on() {
  uint32_t next = EUDC_FIRST_CODE_POINT;
  for (const EudcArea &a : EUDC_AREAS) {
    if (a.first_code_point != next) return false;
    next += a.size();
  }
  return next == EUDC_LAST_CODE_POINT + 1;
}
static_assert(eudc_areas_follow_on());

// The private-use code point of a well-formed two-byte code of the areas, 0 outside them.
constexpr uint32_t eudc_code_point(uint32_t code) {
  const unsigned lead = code >> 8;
  for (const EudcArea &a : EUDC_AREAS) {
    if (lead < a.first_lead || lead > a.last_lead) continue;
    const unsigned i = (lead - a.first_lead) * TRAILS_PER_LEAD + trail_index(code & 0xFF);
    return i >= a.skip ? a.first_code_point + i - a.skip : 0;
  }
  return 0;
}

// The code of a private-use code point of the rule, 0 for any other.
constexpr uint32_t eudc_code(uint32_t cp) {
  for (const EudcArea &a : EUDC_AREAS) {
    if (cp < a.first_code_point || cp >= a.first_code_point + a.size()) continue;
    const unsigned i = cp - a.first_code_point + a.skip;
    return (a.first_lead + i / TRAILS_PER_LEAD) << 8 | trail_of_index(i % TRAILS_PER_LEAD);
  }
  return 0;
}

template <class Row, size_t N>
constexpr const Row *web_row(const Row (&rows)[N], uint32_t code) {
  size_t lo = 0, hi = N;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (rows[mid].code < code) lo = mid + 1;
    else hi = mid;
  }
  return lo < N && rows[lo].code == code ? &rows[lo] : nullptr;
}

// The tagged inc a two-byte code reads as under the profiles in flags (a
// state's flags with some PROFILE_* set), 0 when it reads as without them.
// The web's reading of a character wins over a private-use point.
inline uint32_t profiled_inc(int32_t flags, uint32_t code) {
  if (flags & PROFILE_WEB_READINGS)
    if (const WebDifferentRow *r = web_row(WEB_DIFFERENT_ROWS, code)) return WEB_INC | r->web;
  // A code Big5-HKSCS-2008 reads stays as it is (the composites never come here).
  if (big5hk_decode_lookup(code >> 8, code & 0xFF) != 0) return 0;
  if (flags & PROFILE_WEB)
    if (const WebRow *r = web_row(WEB_EXTRA_ROWS, code)) return WEB_INC | r->code_point;
  if (flags & PROFILE_EUDC)
    if (const uint32_t cp = eudc_code_point(code)) return EUDC_INC | cp;
  return 0;
}

// A tagged inc's code point: 1, or -1 for an inc that is no tagged one.
inline int profiled_code_point(uint32_t *dest, uint32_t inc) {
  const uint32_t kind = inc & PROFILE_INC_KIND;
  if (kind != WEB_INC && kind != EUDC_INC) return -1;
  *dest = inc & PROFILE_INC_CODE_POINT;
  return 1;
}

// The code the end-user-defined-area profile writes for a code point the
// table lacks, 0 when the rule has none.
inline uint32_t eudc_encoded(int32_t flags, uint32_t cp) {
  if (!(flags & PROFILE_EUDC) || cp < EUDC_FIRST_CODE_POINT || cp > EUDC_LAST_CODE_POINT) return 0;
  return eudc_code(cp);
}

}  // namespace enc::big5hk

#endif
