// UCS-4 (big-endian, no byte-order mark written) character functions. Inline
// so that a pair module can compile them into its own conversion loop; other
// code reaches them only through ucs4be_desc.
#ifndef ENCODINGS_UCS4_H
#define ENCODINGS_UCS4_H

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "encodings/ucs_common.h"

extern "C" {
ICV_EXPORT extern const encoding_desc ucs4be_desc;
}

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the byte swaps below assume a little-endian host"
#endif

namespace enc::ucs4 {

// Fields of the endianness word kept in the udata block. This descriptor
// always settles big-endian with no byte-order mark to write; the fields stay
// because the block's layout is part of the binary interface.
constexpr uint32_t ENDIANNESS_SET = 0xF;
constexpr uint32_t LITTLE_ENDIAN_BITS = 0xF0;
constexpr uint32_t BOM_DONE = 0xF00;
constexpr uint32_t WORD_FIELDS = ENDIANNESS_SET | LITTLE_ENDIAN_BITS | BOM_DONE;
constexpr size_t UDATA_SIZE = 8;

inline int init_unicode_udata(void **udata) {
  if (*udata == nullptr) {
    void *block = malloc(UDATA_SIZE);
    if (block == nullptr) {
      errno = ENOMEM;
      return -1;
    }
    memset(block, 0, UDATA_SIZE);
    *udata = block;
  }
  *static_cast<uint32_t *>(*udata) &= ~WORD_FIELDS;
  return 1;
}

// Settled, big-endian, no mark due: a byte-order mark in the input never
// changes the order, and the writer never writes one.
inline void assign_endianness(uint32_t *word) { *word = (*word & ~WORD_FIELDS) | 0x1u | BOM_DONE; }

// The illegal values of the reader: the plane-0 non-characters, surrogates and
// anything above 31 bits. A byte-order mark (U+FEFF) is no character but not illegal.
constexpr bool is_illegal_value(uint32_t v) {
  return v == 0xFFFEu || v == 0xFFFFu || v > 0x7FFFFFFFu || (v >= 0xD800u && v <= 0xDFFFu);
}
constexpr uint32_t BYTE_ORDER_MARK = 0xFEFFu;

inline int read_ucs4_char(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
  ICV_REQUIRE(st != nullptr && inbuf != nullptr && inbytesleft != 0, contract::UCS4_READ_ARGS);
  if (inbytesleft < 4) {
    st->_errno = EINVAL;
    return 0;
  }
  // A state without udata reads as settled big-endian.
  uint32_t little = 0;
  if (auto *word = static_cast<uint32_t *>(st->from_enc_udata)) {
    if (!(*word & ENDIANNESS_SET)) [[unlikely]]
      assign_endianness(word);
    little = *word & LITTLE_ENDIAN_BITS;
  }
  uint32_t v;
  memcpy(&v, inbuf, 4);
  v = little ? v : __builtin_bswap32(v);
  if (v == BYTE_ORDER_MARK) [[unlikely]] {
    *inc = INC_NONE;
    return 4;
  }
  if (is_illegal_value(v)) [[unlikely]] {
    st->_errno = EILSEQ;
    return 4;
  }
  if (st->_errno == 0) *inc = v;
  return 4;
}

// Four bytes per inc, most significant first; never a byte-order mark.
inline int output_ucs4_char(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft) {
  if (outbytesleft < 4) {
    st->_errno = E2BIG;
    return 0;
  }
  uint32_t little = 0;
  if (auto *word = static_cast<uint32_t *>(st->to_enc_udata)) {
    if (!(*word & ENDIANNESS_SET)) assign_endianness(word);
    little = *word & LITTLE_ENDIAN_BITS;
  }
  const uint32_t x = little ? inc : __builtin_bswap32(inc);
  memcpy(outbuf, &x, 4);
  return 4;
}

}  // namespace enc::ucs4

#endif
