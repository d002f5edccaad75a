/* UCS-4 (big-endian, no byte-order mark written) character functions. Inline
 * so that a pair module can compile them into its own conversion loop; other
 * code reaches them only through ucs4be_desc. */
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

/* Fields of the endianness word kept in the udata block. */
constexpr uint32_t ENDIANNESS_SET = 0xF;
constexpr uint32_t LITTLE_ENDIAN_BITS = 0xF0;
constexpr uint32_t BOM_DONE = 0xF00;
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
  *static_cast<uint32_t *>(*udata) &= ~0xFFFu;
  return 1;
}

inline void assign_endianness(uint32_t *word) { *word = (*word & ~0xFFFu) | 0x1u | 0x100u; }

inline void detect_endianness(uint32_t *, const char *) {}

inline void set_endianness(uint32_t *word, const char *inbuf) {
  assign_endianness(word);
  detect_endianness(word, inbuf);
}

inline int read_ucs4_char(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
  ICV_CONTRACT(st != nullptr && inbuf != nullptr && inbytesleft != 0,
               "st != NULL && inbuf != NULL && inbytesleft != 0", "../encodings/UCS-4", 42, "read_ucs4_char");
  if (inbytesleft < 4) {
    st->_errno = EINVAL;
    return 0;
  }
  // A state without udata reads as settled big-endian.
  uint32_t little = 0;
  if (auto *word = static_cast<uint32_t *>(st->from_enc_udata)) {
    if (!(*word & ENDIANNESS_SET)) [[unlikely]]
      set_endianness(word, inbuf);
    little = *word & LITTLE_ENDIAN_BITS;
  }
  const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
  uint32_t v;
  memcpy(&v, b, 4);
  v = little ? v : __builtin_bswap32(v);
  if (v == 0xFEFFu) [[unlikely]] {
    *inc = INC_NONE;
    return 4;
  }
  if (v == 0xFFFEu || v == 0xFFFFu || v > 0x7FFFFFFFu || (v >= 0xD800u && v <= 0xDFFFu)) [[unlikely]] {
    st->_errno = EILSEQ;
    return 4;
  }
  if (st->_errno == 0) *inc = v;
  return 4;
}

inline int output_ucs4_char(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft) {
  uint32_t scratch = 0;
  auto *word = st->to_enc_udata ? static_cast<uint32_t *>(st->to_enc_udata) : &scratch;
  if (!(*word & ENDIANNESS_SET)) assign_endianness(word);
  const bool little = *word & LITTLE_ENDIAN_BITS;
  auto put = [little](char *o, uint32_t v) {
    uint32_t x = little ? v : __builtin_bswap32(v);
    memcpy(o, &x, 4);
  };
  if (*word & BOM_DONE) {
    if (outbytesleft < 4) {
      st->_errno = E2BIG;
      return 0;
    }
    put(outbuf, inc);
    return 4;
  }
  if (outbytesleft < 8) {
    st->_errno = E2BIG;
    return 0;
  }
  put(outbuf, 0xFEFFu);
  *word |= 0x100u;
  put(outbuf + 4, inc);
  return 8;
}

}  // namespace enc::ucs4

#endif
