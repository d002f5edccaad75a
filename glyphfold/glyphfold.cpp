// glyphfold: the transliteration library of the Big5-HKSCS-2008 modules. For a
// character the encoding lacks it gives up to eight code points that it has,
// from a static table; everything else is declined. Needs only libc: no
// allocation, no constructors, no C++ runtime.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "glyphfold/glyphfold.h"
#include "glyphfold/glyphfold_table.h"

namespace glyphfold {
namespace {

static_assert(sizeof(Entry) == 8 && alignof(Entry) == 4);
static_assert(kPageStart[kPages] == kEntries, "the last page ends the table");

// Keys ascending, every result within the pool and at most eight code points long.
constexpr bool well_formed() {
  for (unsigned i = 1; i < kEntries; ++i)
    if (kTable[i - 1].key >= kTable[i].key) return false;
  for (const Entry &e : kTable)
    if ((e.value & kMulti) != 0 && (((e.value >> 24) & 0xF) > GLYPHFOLD_MAX_RESULT ||
                                    (e.value & 0xFFFFFF) + ((e.value >> 24) & 0xF) > kPoolLen))
      return false;
  return true;
}
static_assert(well_formed());

// The entry for cp, or null: the page index narrows the search to the few
// entries of cp's 256-code-point page.
const Entry *find(uint32_t cp) {
  if (cp >= (kPages << kPageShift)) return nullptr;
  const unsigned page = cp >> kPageShift;
  unsigned lo = kPageStart[page], hi = kPageStart[page + 1];
  while (lo < hi) {
    const unsigned mid = (lo + hi) / 2;
    if (kTable[mid].key < cp)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < kPageStart[page + 1] && kTable[lo].key == cp ? &kTable[lo] : nullptr;
}

}  // namespace
}  // namespace glyphfold

extern "C" int transliterate(uint32_t *result, size_t *result_len, const uint32_t *src, size_t src_len) {
  using namespace glyphfold;
  // Only single characters have entries; a sequence is declined rather than
  // guessed from its first code point.
  if (result == nullptr || result_len == nullptr || src == nullptr || src_len != sizeof(uint32_t)) return 0;
  const Entry *e = find(src[0]);
  if (e == nullptr) return 0;
  if ((e->value & kMulti) == 0) {
    result[0] = e->value;
    *result_len = sizeof(uint32_t);
    return 1;
  }
  const uint32_t n = (e->value >> 24) & 0xF, off = e->value & 0xFFFFFF;
  memcpy(result, kPool + off, n * sizeof(uint32_t));
  *result_len = n * sizeof(uint32_t);
  return 1;
}
