// The replacement strings of this family: the default replacement "?" and the
// prefixes of the hex replacements. Every descriptor points at these arrays and
// the engine writes its hex replacements from them, so they exist once.
#ifndef GENERIC_ICONV_REPLACEMENT_H
#define GENERIC_ICONV_REPLACEMENT_H

#include <stddef.h>
#include <stdint.h>

namespace icv {

// As 32-bit values: code points, which are also the incs of ASCII in every
// encoding of this family.
inline constexpr uint32_t DEFAULT_REPLACEMENT[1] = {'?'};
inline constexpr uint32_t ILLEGAL_HEX_PREFIX[4] = {'I', 'L', '-', '-'};
inline constexpr uint32_t NON_ID_HEX_PREFIX[4] = {'N', 'I', '-', '-'};

// What a character's fate writes in its place: the replacement, or a hex
// string of its bytes, IL-- for illegal input and NI-- for a character
// without a code. The one place these are spelled: the engine, the pairs'
// fast runs and hkconv all write them from here, value by value.
enum class Text { replacement, illegal_hex, non_id_hex };
// Where a value stands in what is written, for a caller that checks each.
enum class Part { replacement, prefix, high_digit, low_digit };
inline constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Calls put(value, part) for each value in turn: ASCII code points, which are
// also ASCII's incs and bytes in every encoding of this family. A hex string
// shows the n bytes at `bytes`; the replacement shows none.
template <class Put>
inline void fate_text(Text text, const unsigned char *bytes, size_t n, Put &&put) {
  if (text == Text::replacement) {
    for (const uint32_t c : DEFAULT_REPLACEMENT) put(c, Part::replacement);
    return;
  }
  const uint32_t *const prefix = text == Text::illegal_hex ? ILLEGAL_HEX_PREFIX : NON_ID_HEX_PREFIX;
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < 4; ++k) put(prefix[k], Part::prefix);
    put(static_cast<uint32_t>(HEX_DIGITS[bytes[i] >> 4]), Part::high_digit);
    put(static_cast<uint32_t>(HEX_DIGITS[bytes[i] & 0xF]), Part::low_digit);
  }
}

}  // namespace icv

// The descriptor's first six slots, as every encoding of this family fills them.
#define ICV_REPLACEMENT_SLOTS                                                                                       \
  icv::DEFAULT_REPLACEMENT, sizeof icv::DEFAULT_REPLACEMENT, icv::NON_ID_HEX_PREFIX, sizeof icv::NON_ID_HEX_PREFIX, \
      icv::ILLEGAL_HEX_PREFIX, sizeof icv::ILLEGAL_HEX_PREFIX

#endif
