// The Big5-HKSCS-2008 to UTF-8 pair: decoding, composites to letter and mark.
#ifndef MODULES_BIG5_HKSCS2008_UTF_8_H
#define MODULES_BIG5_HKSCS2008_UTF_8_H

#include "modules/decoding.h"
#include "modules/pair.h"

namespace pairs {

struct Big5HkToUtf8 : pair::Decomposing<decoding::big5hk_inc_to_code_point> {
  using From = sides::FromBig5Hk;
  using To = sides::ToUtf8;

  // Code points as their shortest UTF-8 forms: at most 4 bytes for a 2-byte code.
  struct Out {
    static constexpr size_t EXPANSION = 2;
    static constexpr size_t ASCII_BYTES = 1;
    static size_t ascii_run(const unsigned char *in, unsigned char *out, size_t n, bool nul_stops) {
      return enc::utf8::copy_ascii(in, out, n, nul_stops);
    }
    static size_t put(uint32_t cp, unsigned char *out) { return enc::utf8::encode_char(cp, out); }
  };

  // Nothing this run converts is illegal or non-identical: no events, no stops.
  static constexpr bool has_fast_run = true;
  template <class Policy>
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    return decoding::decode_run<Out>(st, inbuf, inbytesleft, outbuf, outbytesleft);
  }
};

}  // namespace pairs

#endif
