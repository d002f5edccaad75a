// Big5-HKSCS-2008 character functions. Inline so that a pair module can
// compile them into its own conversion loop; other code reaches them only
// through big5hk2008_desc.
#ifndef ENCODINGS_BIG5_HKSCS2008_H
#define ENCODINGS_BIG5_HKSCS2008_H

#include <errno.h>
#include <string.h>

#include "encodings/big5hkscs2008_profiles.h"
#include "encodings/big5hkscs2008_tables.h"
#include "encodings/encoding_common.h"
#include "locale/zh_HK.BIG5HK.h"

extern "C" {
ICV_EXPORT extern const encoding_desc big5hk2008_desc;
}

namespace enc::big5hk {

constexpr unsigned char MSB = 0x80;

inline bool is_trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// The private inc of a composite code, 0 for any other code; the codes are
// the keys of hkscs2008_pinc_tab, which ascend, so most codes fail the range test.
inline uint32_t composite_private_inc(uint32_t code) {
  if (code < hkscs2008_pinc_tab[0].key || code > hkscs2008_pinc_tab[PINC_HKSCS2008_TAB_LEN - 1].key) return 0;
  const int i = find_code_pair(hkscs2008_pinc_tab, PINC_HKSCS2008_TAB_LEN, code);
  return i >= 0 ? hkscs2008_pinc_tab[i].value : 0;
}

// The Big5 code of a composite's private inc, 0 when the table lacks it.
inline uint32_t private_inc_code(uint32_t pinc) {
  const int i = find_code_pair(pinc_hkscs2008_tab, PINC_HKSCS2008_TAB_LEN, pinc);
  return i >= 0 ? pinc_hkscs2008_tab[i].value : 0;
}

// The code point the table pairs with a two-byte code (lead * 256 + trail of
// a well-formed code), 0 when it has none. The composite codes give the
// private-use points the table keeps them under.
inline uint32_t code_point_of(uint32_t code) {
  return code >= 0x8000 && code <= 0xFFFF ? big5hk_decode_lookup(code >> 8, code & 0xFF) : 0;
}

// The code point's Big5 code (0 when it has none); the static index gives
// exactly what a search of unicode_big5hk2008_tab gives.
inline uint32_t ucs4_to_big5hk(uint32_t cp) { return cp < 0x80 ? cp : big5hk_index_lookup(cp); }

inline constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The one code point a decoder reads for a two-byte code, 0 for none. The
// direct index lacks the seven codes the table pairs with U+FFFD: the one the
// encoder writes for U+FFFD reads back as U+FFFD, so that a round trip is
// exact; the other six, which nothing writes, hold no character, as in the C
// library's converter. The composites are two code points and give 0 here.
inline uint32_t decoded_code_point(uint32_t code) {
  const uint32_t cp = code_point_of(code);
  if (cp == 0 && code == ucs4_to_big5hk(REPLACEMENT_CHARACTER)) [[unlikely]]
    return REPLACEMENT_CHARACTER;
  return cp;
}

inline int big5hk2008_to_wc(uint32_t *wc, const char *mb, size_t len) {
  return __mbtowc_dense_big5hk(nullptr, wc, mb, len);
}

inline int wc_to_big5hk(char *mb, uint32_t wc) { return __wctomb_dense_big5hk(nullptr, mb, wc); }

inline int read_big5hk2008_char(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
  ICV_REQUIRE(st != nullptr && inbuf != nullptr && inbytesleft != 0 && st->_errno == 0, contract::BIG5_READ_ARGS);
  const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
  size_t count;
  if (b[0] < 0x80) {
    count = 1;
  } else {
    // 0x80 and 0xFF lead no code. A lead byte followed by no trail byte is
    // illegal alone: the byte after it is read again, so a newline or a whole
    // code after a stray lead byte is not lost.
    const bool lead = b[0] != 0x80 && b[0] != 0xFF;
    if (lead && inbytesleft == 1) {
      st->_errno = EINVAL;
      return 0;
    }
    if (!lead || !is_trail(b[1])) {
      st->_errno = EILSEQ;
      return 1;
    }
    count = 2;
  }
  uint32_t v = mb_to_inc(b, count);
  if (const uint32_t pinc = composite_private_inc(v)) [[unlikely]] {
    v = pinc;
  } else if (const uint32_t tagged = count == 2 && (st->flags & PROFILE_FLAGS) ? profiled_inc(st->flags, v) : 0)
      [[unlikely]] {
    v = tagged;
  } else if (count == 2 && b[1] < 0x80 && decoded_code_point(v) == 0) [[unlikely]] {
    // A code that holds no character and ends in an ASCII byte: the lead
    // alone is illegal and the ASCII byte is read again (as the WHATWG Big5
    // decoder does), so a delimiter or letter after a stray lead survives.
    st->_errno = EILSEQ;
    return 1;
  }
  *inc = v;
  return static_cast<int>(count);
}

inline int read_big5hk2008_wchar(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
  ICV_REQUIRE(st != nullptr && inbuf != nullptr && inbytesleft != 0, contract::BIG5_WREAD_ARGS);
  if (inbytesleft < 4) {
    st->_errno = EINVAL;
    return 0;
  }
  uint32_t wc;
  memcpy(&wc, inbuf, 4);
  if (wc == 0) {
    *inc = 0;
    return 4;
  }
  char mb[2];
  int n = wc_to_big5hk(mb, wc);
  if (n <= 0) {
    st->_errno = EILSEQ;
    return 4;
  }
  *inc = mb_to_inc(reinterpret_cast<const unsigned char *>(mb), static_cast<size_t>(n));
  return 4;
}

inline int output_big5hk2008_char(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft) {
  if (inc < 0x80) [[likely]] {
    if (outbytesleft < 1) {
      st->_errno = E2BIG;
      return 0;
    }
    *outbuf = static_cast<char>(inc);
    return 1;
  }
  if (inc >= INC_PRIVATE_BASE) [[unlikely]] {
    // A private inc the table lacks has no code; it goes out as the replacement.
    const uint32_t code = private_inc_code(inc);
    inc = code != 0 ? code : icv::DEFAULT_REPLACEMENT[0];
  }
  unsigned char mb[4];
  size_t n = inc_to_mb(inc, mb);
  if (outbytesleft < n) {
    st->_errno = E2BIG;
    return 0;
  }
  memcpy(outbuf, mb, n);
  return static_cast<int>(n);
}

inline int output_big5hk2008_wchar(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft) {
  if (outbytesleft < 4) {
    st->_errno = E2BIG;
    return 0;
  }
  unsigned char mb[4];
  size_t n = inc_to_mb(inc, mb);
  uint32_t wc = 0;
  // Bytes without a dense code would leave wc undefined: refuse them.
  if (big5hk2008_to_wc(&wc, reinterpret_cast<const char *>(mb), n) < 0) {
    st->_errno = EILSEQ;
    return 0;
  }
  memcpy(outbuf, &wc, 4);
  return 4;
}

inline int big5hk2008_to_ucs4(uint32_t *ucs4, const unsigned char *mb, size_t len) {
  ICV_REQUIRE((mb && (len == 1 && *mb < MSB)) || len == 2 || (len == 4 && *mb >= MSB), contract::BIG5_TO_UCS4_FORM);
  if (len == 1) {
    *ucs4 = mb[0];
    return 1;
  }
  uint32_t code = static_cast<uint32_t>(mb[0]) << 8 | mb[1];
  int i = find_code_pair(big5hk2008_unicode_tab, BIG5HK2008_UNICODE_TAB_LEN, code);
  if (i < 0) return 0;
  *ucs4 = big5hk2008_unicode_tab[i].value;
  return 1;
}

inline int big5hk2008_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  if (inc > 0xFFFF && inc < INC_PRIVATE_BASE) [[unlikely]] {
    if (profiled_code_point(ucs4, inc) < 0) return 0;
  } else if (inc < INC_PRIVATE_BASE) {
    unsigned char mb[4];
    size_t n = inc_to_mb(inc, mb);
    if (big5hk2008_to_ucs4(ucs4, mb, n) == 0) return 0;
  } else {
    ucs4[0] = inc;
  }
  *ucs4_len = sizeof(uint32_t);
  return sizeof(uint32_t);
}

inline int ucs4_to_big5hk2008_inc(uint32_t *incs, const uint32_t *ucs4, size_t) {
  uint32_t cp = ucs4[0];
  if (cp >= INC_PRIVATE_BASE) {
    incs[0] = cp;
    return sizeof(uint32_t);
  }
  uint32_t code = ucs4_to_big5hk(cp);
  if (code == 0 && cp != 0) return 0;
  incs[0] = code;
  return sizeof(uint32_t);
}

// The code point of an inc, which the decoding pairs give the engine in place
// of big5hk2008_inc_to_ucs4 (that one knows only ASCII): ASCII is itself, a
// composite's private inc passes on for the engine to expand, a two-byte code
// is what a decoder reads for it. -1 for a code that holds no character: illegal
// input, which comes back exactly as IL-- strings.
inline int inc_to_code_point(uint32_t *dest, uint32_t inc) {
  if (inc < 0x80 || inc >= INC_PRIVATE_BASE) {
    *dest = inc;
    return 1;
  }
  const uint32_t cp = decoded_code_point(inc);
  if (cp == 0) [[unlikely]]
    return profiled_code_point(dest, inc);  // -1 unless a profile read it
  *dest = cp;
  return 1;
}

}  // namespace enc::big5hk

#endif
