// The C library's INTERNAL encoding (UCS-4 in host byte order, what its
// decoders hand on and its encoders take) as engine sides, and the two pair
// bindings that use it.
#ifndef GCONV_INTERNAL_H
#define GCONV_INTERNAL_H

#include <emmintrin.h>
#include <string.h>

#include "modules/decoding.h"
#include "modules/pair.h"

namespace gconv_bridge {

// A value no Unicode text holds. As in the C library's own converters,
// U+FEFF, U+FFFE and U+FFFF are characters here (its decoders have already
// dealt with byte-order marks); Big5-HKSCS-2008 has no code for them.
inline bool illegal_value(uint32_t v) { return v > 0x7FFFFFFF || (v >= 0xD800 && v <= 0xDFFF); }

struct FromInternal : sides::FromCommon {
  static constexpr const encoding_desc *desc = nullptr;
  static int read(iconv_state *st, const char *p, size_t n, uint32_t *inc) {
    if (n < 4) {
      st->_errno = EINVAL;
      return 0;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    if (illegal_value(v)) [[unlikely]] {
      st->_errno = EILSEQ;
      return 4;
    }
    *inc = v;
    return 4;
  }
  static int inc_to_ucs4(const iconv_state *, uint32_t *u, size_t *ulen, uint32_t inc) {
    return enc::dummy_inc_to_ucs4(u, ulen, inc);
  }
  static void save(iconv_state *) {}
  static void restore(iconv_state *) {}
  static void init(iconv_state *) {}
};

struct ToInternal : sides::ToCommon {
  static constexpr const encoding_desc *desc = nullptr;
  static int output(iconv_state *st, uint32_t inc, char *o, size_t n) {
    if (n < 4) {
      st->_errno = E2BIG;
      return 0;
    }
    memcpy(o, &inc, 4);
    return 4;
  }
  static int ucs4_to_inc(const iconv_state *, uint32_t *incs, const uint32_t *u, size_t ulen) {
    return enc::dummy_ucs4_to_inc(incs, u, ulen);
  }
  static void save(iconv_state *) {}
  static void restore(iconv_state *) {}
  static void init(iconv_state *) {}
};

struct InternalToBig5 : pair::Composing {
  using From = FromInternal;
  using To = sides::ToBig5Hk;

  // Characters 1-0x7F eight at a time while [p, end) holds eight; returns how many.
  static size_t ascii_run(const unsigned char *p, const unsigned char *end, unsigned char *o) {
    const __m128i high = _mm_set1_epi32(static_cast<int>(0xFFFFFF80u));
    const __m128i zero = _mm_setzero_si128();
    size_t n = 0;
    for (; end - p >= 32; p += 32, o += 8, n += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
      const __m128i bad = _mm_or_si128(_mm_and_si128(a, high), _mm_and_si128(b, high));
      const __m128i nul = _mm_or_si128(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(b, zero));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF || _mm_movemask_epi8(nul) != 0) break;
      const __m128i w = _mm_packs_epi32(a, b);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(w, w));
    }
    return n;
  }

  // ASCII (eight at a time), characters the table has and composites whose
  // mark is in the buffer; everything else, characters without a code among
  // them, goes to the engine's full step.
  static constexpr bool has_fast_run = true;
  template <class Policy>
  static bool fast_run(iconv_state *, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
    const auto *const start = p;
    auto *o = reinterpret_cast<unsigned char *>(*outbuf);
    size_t il = *inbytesleft, ol = *outbytesleft;
    for (;;) {
      // A character writes at most two bytes: n characters need no room checks.
      size_t n = il / 4 < ol / 2 ? il / 4 : ol / 2;
      if (n == 0) break;
      const auto *const end = p + 4 * n;
      bool stop = false;
      while (p < end) {
        uint32_t v;
        memcpy(&v, p, 4);
        if (v - 1 < 0x7F) {
          *o++ = static_cast<unsigned char>(v);
          p += 4;
          const size_t run = ascii_run(p, end, o);
          p += 4 * run;
          o += run;
          continue;
        }
        uint32_t code;
        size_t len = 4;
        if (hk::may_start_composite(v)) [[unlikely]] {
          // The mark must be in this buffer to decide.
          if (end - p < 8) {
            stop = true;
            break;
          }
          uint32_t m;
          memcpy(&m, p + 4, 4);
          if (const uint32_t pinc = hk::composite_of(v, m)) {
            code = enc::big5hk::private_inc_code(pinc);
            len = 8;
          } else if (illegal_value(m)) {
            stop = true;
            break;
          } else {
            code = big5hk_index_lookup(v);
          }
        } else {
          code = big5hk_index_lookup(v);
          if (code == 0) [[unlikely]] {
            stop = true;
            break;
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
    *inbuf = const_cast<char *>(reinterpret_cast<const char *>(p));
    *inbytesleft = il;
    *outbuf = reinterpret_cast<char *>(o);
    *outbytesleft = ol;
    return true;
  }
};

struct Big5ToInternal : pair::Decomposing<decoding::big5hk_inc_to_code_point> {
  using From = sides::FromBig5Hk;
  using To = ToInternal;

  // Code points as four bytes in host order, for decode_run.
  using Out = decoding::WordOut<false>;

  static constexpr bool has_fast_run = true;
  template <class Policy>
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    return decoding::decode_run<Out>(st, inbuf, inbytesleft, outbuf, outbytesleft);
  }
};

}  // namespace gconv_bridge

#endif
