// The replacement strings of this family: the default replacement "?" and the
// prefixes of the hex replacements. Every descriptor points at these arrays and
// the engine writes its hex replacements from them, so they exist once.
#ifndef GENERIC_ICONV_REPLACEMENT_H
#define GENERIC_ICONV_REPLACEMENT_H

#include <stdint.h>

namespace icv {

// As 32-bit values: code points, which are also the incs of ASCII in every
// encoding of this family.
inline constexpr uint32_t DEFAULT_REPLACEMENT[1] = {'?'};
inline constexpr uint32_t ILLEGAL_HEX_PREFIX[4] = {'I', 'L', '-', '-'};
inline constexpr uint32_t NON_ID_HEX_PREFIX[4] = {'N', 'I', '-', '-'};

}  // namespace icv

// The descriptor's first six slots, as every encoding of this family fills them.
#define ICV_REPLACEMENT_SLOTS                                                                                       \
  icv::DEFAULT_REPLACEMENT, sizeof icv::DEFAULT_REPLACEMENT, icv::NON_ID_HEX_PREFIX, sizeof icv::NON_ID_HEX_PREFIX, \
      icv::ILLEGAL_HEX_PREFIX, sizeof icv::ILLEGAL_HEX_PREFIX

#endif
