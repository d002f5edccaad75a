// The UTF-8 to Big5-HKSCS-2008 pair: composing, as from UCS-4BE, with a fast
// run over the common characters.
#ifndef MODULES_UTF_8_BIG5_HKSCS2008_H
#define MODULES_UTF_8_BIG5_HKSCS2008_H

#include <emmintrin.h>

#include "modules/pair.h"

namespace pairs {

struct Utf8ToBig5Hk : pair::Composing {
  using From = sides::FromUtf8;
  using To = sides::ToBig5Hk;

  // ASCII runs, characters the table has, a composite letter whose mark is
  // in the buffer, and under the default policy characters the table lacks.
  // The stream's first character (a byte-order mark may be there), illegal or
  // cut sequences, NUL in the one-shot call, a letter at the end of the input
  // and too little room are left to the full step.
  static constexpr bool has_fast_run = true;
  template <class Policy>
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    static_assert(sizeof icv::DEFAULT_REPLACEMENT == sizeof(uint32_t) && icv::DEFAULT_REPLACEMENT[0] < 0x80);
    if (enc::utf8::bom_pending(st->from_enc_udata)) return false;
    const bool plain_nonid =
        !Policy::non_id_stops && (st->flags & (NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE)) == 0;
    const bool nul_stops = st->via_iconvstr != 0;
    const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
    const auto *const start = p;
    const auto *const in_end = p + *inbytesleft;
    auto *o = reinterpret_cast<unsigned char *>(*outbuf);
    // No character writes more bytes than it reads, and one read may run 3
    // bytes past where it starts: characters starting before in_stop fit.
    const size_t room = *outbytesleft > 3 ? *outbytesleft - 3 : 0;
    const auto *const in_stop = p + (*inbytesleft < room ? *inbytesleft : room);
    size_t nonid = 0;
    while (p < in_stop) {
      if (*p < 0x80) {
        // Sixteen bytes stored, those up to the first non-ASCII (or NUL when
        // NUL stops) counted; sixteen input bytes before in_stop leave the room.
        size_t n;
        if (in_stop - p >= 16) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
          unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
          if (nul_stops) mask |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
          _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
          n = static_cast<size_t>(__builtin_ctz(mask | 0x10000u));
        } else {
          n = enc::utf8::copy_ascii(p, o, static_cast<size_t>(in_stop - p), nul_stops);
        }
        if (n == 0) break;  // NUL in the one-shot call
        p += n;
        o += n;
        continue;
      }
      const enc::utf8::Decoded d = enc::utf8::decode_char(p, static_cast<size_t>(in_end - p));
      if (d.len <= 0) break;
      size_t len = static_cast<size_t>(d.len);
      uint32_t code;
      if (hk::may_start_composite(d.cp)) [[unlikely]] {
        // The mark must be in this buffer to decide.
        if (in_end - p <= d.len) break;
        const enc::utf8::Decoded m = enc::utf8::decode_char(p + len, static_cast<size_t>(in_end - p) - len);
        if (m.len <= 0) break;
        if (const uint32_t pinc = hk::composite_of(d.cp, m.cp)) {
          code = enc::big5hk::private_inc_code(pinc);
          len += static_cast<size_t>(m.len);
        } else {
          code = big5hk_index_lookup(d.cp);
        }
      } else {
        code = big5hk_index_lookup(d.cp);
        if (code == 0) [[unlikely]] {
          // A character without a code takes the default replacement.
          if (!plain_nonid) break;
          *o++ = static_cast<unsigned char>(icv::DEFAULT_REPLACEMENT[0]);
          nonid += len;
          if constexpr (engine::has_notes<Policy>) Policy::note(st, engine::Event::non_identical);
          p += len;
          continue;
        }
      }
      o[0] = static_cast<unsigned char>(code >> 8);
      o[1] = static_cast<unsigned char>(code);
      o += 2;
      p += len;
    }
    if (p == start) return false;
    st->nonid_count += nonid;
    *inbytesleft -= static_cast<size_t>(p - start);
    *outbytesleft -= static_cast<size_t>(o - reinterpret_cast<unsigned char *>(*outbuf));
    *inbuf = const_cast<char *>(reinterpret_cast<const char *>(p));
    *outbuf = reinterpret_cast<char *>(o);
    return true;
  }
};

}  // namespace pairs

#endif
