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

constexpr uint32_t kCodeSpace = 0x110000;
static_assert(kTopLen << kBlockShift == kCodeSpace && kSlotsLen % (1u << kBlockShift) == 0);

// Every block number within kSlots, every result within the pool and at most
// eight code points long (the generator checks that the index gives the table).
constexpr bool well_formed() {
  for (uint16_t b : kTop)
    if ((static_cast<uint32_t>(b) << kBlockShift) >= kSlotsLen) return false;
  for (uint32_t v : kValues)
    if ((v & kMulti) != 0 &&
        (((v >> 24) & 0xF) > GLYPHFOLD_MAX_RESULT || (v & 0xFFFFFF) + ((v >> 24) & 0xF) > kPoolLen))
      return false;
  return true;
}
static_assert(well_formed());

// A direct index rather than a search: a transliterating conversion asks for
// every character the encoding lacks, and a search's mispredicted branches
// cost more than the two loads.
inline unsigned slot(uint32_t cp) {
  return kSlots[static_cast<uint32_t>(kTop[cp >> kBlockShift]) << kBlockShift | (cp & ((1u << kBlockShift) - 1))];
}

}  // namespace
}  // namespace glyphfold

extern "C" int transliterate(uint32_t *result, size_t *result_len, const uint32_t *src, size_t src_len) {
  using namespace glyphfold;
  // Only single characters have entries; a sequence is declined rather than
  // guessed from its first code point.
  if (result == nullptr || result_len == nullptr || src == nullptr || src_len != sizeof(uint32_t)) return 0;
  const uint32_t cp = src[0];
  if (cp >= kCodeSpace) return 0;
  const unsigned i = slot(cp);
  if (i == 0) return 0;
  const uint32_t v = kValues[i - 1];
  if ((v & kMulti) == 0) {
    result[0] = v;
    *result_len = sizeof(uint32_t);
    return 1;
  }
  const uint32_t n = (v >> 24) & 0xF, off = v & 0xFFFFFF;
  memcpy(result, kPool + off, n * sizeof(uint32_t));
  *result_len = n * sizeof(uint32_t);
  return 1;
}
