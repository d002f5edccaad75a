// Identity converters of the Unicode encodings: their inc is the code point.
#ifndef UCS_COMMON_H
#define UCS_COMMON_H

#include "encodings/encoding_common.h"
#include "generic_iconv/generic_iconv.h"

namespace enc {

inline int dummy_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  if (inc == INC_NONE) return -1;
  ucs4[0] = inc;
  *ucs4_len = sizeof(uint32_t);
  return sizeof(uint32_t);
}

inline int dummy_ucs4_to_inc(uint32_t *incs, const uint32_t *ucs4, size_t ucs4_len) {
  ICV_REQUIRE(ucs4_len == sizeof(unsigned), contract::UCS4_ONE_VALUE);
  incs[0] = ucs4[0];
  return sizeof(uint32_t);
}

}  // namespace enc

#endif
