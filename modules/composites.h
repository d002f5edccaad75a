// The composite table of the Big5-HKSCS-2008 pairs: the letter-and-mark
// sequences that Big5-HKSCS-2008 writes as one code, each with the private inc
// that stands for it between the engine and the encoding, in the engine's
// form of the generated rows (encodings/big5hkscs2008_composites.h).
#ifndef MODULES_COMPOSITES_H
#define MODULES_COMPOSITES_H

#include "encodings/big5hkscs2008_composites.h"
#include "generic_iconv/generic_iconv.h"

#define UNICODE_COMP_HK_TAB_LEN 4

extern "C" {
ICV_EXPORT extern const comp_row unicode_comp_hk_tab[UNICODE_COMP_HK_TAB_LEN];
}

namespace hk {

static_assert(sizeof enc::big5hk::COMPOSITE_ROWS / sizeof enc::big5hk::COMPOSITE_ROWS[0] == UNICODE_COMP_HK_TAB_LEN);

constexpr comp_row comp_row_of(const enc::big5hk::CompositeRow &r) {
  return {{r.letter, r.mark, 0, 0}, 2, r.private_inc};
}

// The rows, visible to the compiler so that fast runs can fold them; the
// exported table is defined from them.
inline constexpr comp_row COMPOSITES[UNICODE_COMP_HK_TAB_LEN] = {
    comp_row_of(enc::big5hk::COMPOSITE_ROWS[0]),
    comp_row_of(enc::big5hk::COMPOSITE_ROWS[1]),
    comp_row_of(enc::big5hk::COMPOSITE_ROWS[2]),
    comp_row_of(enc::big5hk::COMPOSITE_ROWS[3]),
};

// Whether some row begins with the code point.
constexpr bool may_start_composite(uint32_t cp) {
  for (const comp_row &row : COMPOSITES)
    if (row.code_points[0] == cp) return true;
  return false;
}

// The private inc of a two-code-point row, 0 when no row is (first, second).
constexpr uint32_t composite_of(uint32_t first, uint32_t second) {
  for (const comp_row &row : COMPOSITES)
    if (row.count == 2 && row.code_points[0] == first && row.code_points[1] == second) return row.private_inc;
  return 0;
}

// The row of a private inc, null when none.
constexpr const comp_row *composite_row(uint32_t private_inc) {
  for (const comp_row &row : COMPOSITES)
    if (row.private_inc == private_inc) return &row;
  return nullptr;
}

}  // namespace hk

#endif
