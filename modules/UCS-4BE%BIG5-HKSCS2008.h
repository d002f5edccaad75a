// The UCS-4BE to Big5-HKSCS-2008 pair: composing, with a fast run over the
// common characters.
#ifndef MODULES_UCS_4BE_BIG5_HKSCS2008_H
#define MODULES_UCS_4BE_BIG5_HKSCS2008_H

#include <emmintrin.h>
#include <string.h>

#include "modules/pair.h"

namespace pairs {

struct Ucs4BeToBig5Hk : pair::Composing {
  using From = sides::FromUcs4Be;
  using To = sides::ToBig5Hk;

  // The common cases in one loop: ASCII (eight at a time), characters the
  // table has, a composite letter whose next code point is in the buffer,
  // and, under the default policy, characters the table lacks. Anything
  // else (NUL, marks, illegal values, other policies, a held letter at the
  // end of the buffer, too little room) is left to the full step, which
  // gives the same result for all of these.
  static constexpr bool has_fast_run = true;
  template <class Policy>
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    using enc::ucs4::is_illegal_value;
    // The replacement goes out as its one ASCII byte.
    static_assert(sizeof icv::DEFAULT_REPLACEMENT == sizeof(uint32_t) && icv::DEFAULT_REPLACEMENT[0] < 0x80);
    constexpr size_t CHAR_BYTES = 4;
    const auto *word = static_cast<const uint32_t *>(st->from_enc_udata);
    if (word == nullptr || !(*word & enc::ucs4::ENDIANNESS_SET) || (*word & enc::ucs4::LITTLE_ENDIAN_BITS)) return false;
    const bool plain_nonid =
        !Policy::non_id_stops && (st->flags & (NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE)) == 0;
    const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
    const auto *const start = p;
    auto *o = reinterpret_cast<unsigned char *>(*outbuf);
    size_t il = *inbytesleft, ol = *outbytesleft;
    size_t nonid = 0;
    const __m128i hi_mask = _mm_set1_epi32(static_cast<int>(0x80FFFFFFu));
    const __m128i zero = _mm_setzero_si128();
    for (;;) {
      // Every character writes at most 2 bytes: n characters need no room checks.
      size_t n = il / CHAR_BYTES < ol / 2 ? il / CHAR_BYTES : ol / 2;
      if (n == 0) break;
      const auto *const end = p + CHAR_BYTES * n;
      bool stop = false;
      while (p < end) {
        uint32_t v;
        memcpy(&v, p, 4);
        v = __builtin_bswap32(v);
        if (v - 1 < 0x7F) {
          *o++ = static_cast<unsigned char>(v);
          p += 4;
          // Runs of ASCII, 8 characters at a time.
          while (end - p >= 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
            const __m128i bad = _mm_or_si128(_mm_and_si128(a, hi_mask), _mm_and_si128(b, hi_mask));
            const __m128i nul = _mm_or_si128(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(b, zero));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF || _mm_movemask_epi8(nul) != 0) break;
            const __m128i w = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(w, w));
            p += 32;
            o += 8;
          }
          continue;
        }
        uint32_t code;
        size_t len = CHAR_BYTES;
        if (hk::may_start_composite(v)) [[unlikely]] {
          // The sequence's second code point must be in this buffer to decide.
          if (end - p < 8) {
            stop = true;
            break;
          }
          uint32_t m;
          memcpy(&m, p + 4, 4);
          m = __builtin_bswap32(m);
          if (const uint32_t pinc = hk::composite_of(v, m)) {
            code = enc::big5hk::private_inc_code(pinc);
            len = 2 * CHAR_BYTES;
          } else if (m == enc::ucs4::BYTE_ORDER_MARK || is_illegal_value(m)) {
            // An illegal value or a byte-order mark next: the full step holds the letter.
            stop = true;
            break;
          } else {
            code = big5hk_index_lookup(v);
          }
        } else {
          code = big5hk_index_lookup(v);
          if (code == 0) [[unlikely]] {
            // A legal character without a code takes the default replacement.
            if (!plain_nonid || v == 0 || v == enc::ucs4::BYTE_ORDER_MARK || is_illegal_value(v)) {
              stop = true;
              break;
            }
            *o++ = static_cast<unsigned char>(icv::DEFAULT_REPLACEMENT[0]);
            nonid += CHAR_BYTES;
            if constexpr (engine::has_notes<Policy>) Policy::note(st, engine::Event::non_identical);
            p += CHAR_BYTES;
            continue;
          }
        }
        o[0] = static_cast<unsigned char>(code >> 8);
        o[1] = static_cast<unsigned char>(code);
        o += 2;
        p += len;
      }
      il = *inbytesleft - static_cast<size_t>(p - start);
      ol = *outbytesleft - static_cast<size_t>(o - reinterpret_cast<unsigned char *>(*outbuf));
      if (stop) break;
    }
    if (p == start) return false;
    st->nonid_count += nonid;
    *inbuf = const_cast<char *>(reinterpret_cast<const char *>(p));
    *inbytesleft = il;
    *outbuf = reinterpret_cast<char *>(o);
    *outbytesleft = ol;
    return true;
  }
};

}  // namespace pairs

#endif
