// The encoding steps: host-order UCS-4 (the C library's INTERNAL) to
// Big5-HKSCS-2008, an instantiation of the engine over constant sides with a
// pair policy that stops at a character Big5-HKSCS-2008 lacks (iconv(3)
// callers expect EILSEQ there) and counts what the C library counts.
#ifndef GCONV_TO_BIG5_H
#define GCONV_TO_BIG5_H

#include <emmintrin.h>

#include "encodings/BIG5-HKSCS2008.h"
#include "encodings/ucs_common.h"
#include "gconv/call_state.h"
#include "gconv/step.h"
#include "generic_iconv/engine.h"
#include "generic_iconv/translit_loader.h"

namespace gconv_bridge {

// The four sequences Big5-HKSCS-2008 writes as one code each.
constexpr comp_row COMPOSITES[4] = {
    {{0x00EA, 0x0304, 0, 0}, 2, 0xFFFF0000},
    {{0x00EA, 0x030C, 0, 0}, 2, 0xFFFF0001},
    {{0x00CA, 0x0304, 0, 0}, 2, 0xFFFF0002},
    {{0x00CA, 0x030C, 0, 0}, 2, 0xFFFF0003},
};

constexpr uint32_t NON_ID_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};
constexpr uint32_t ILLEGAL_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D};

// A value no Unicode text holds. As in the C library's own converters,
// U+FEFF, U+FFFE and U+FFFF are characters here (its decoders have already
// dealt with byte-order marks); Big5-HKSCS-2008 has no code for them.
inline bool illegal_value(uint32_t v) { return v > 0x7FFFFFFF || (v >= 0xD800 && v <= 0xDFFF); }

struct InternalFrom {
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
  static int hex_value(const iconv_state *, uint32_t inc) { return enc::ascii_hex_value(inc); }
  static const uint32_t *illegal_prefix(const iconv_state *) { return ILLEGAL_PREFIX; }
  static const uint32_t *non_id_prefix(const iconv_state *) { return NON_ID_PREFIX; }
};

struct Big5To {
  static int output(iconv_state *st, uint32_t inc, char *o, size_t n) {
    return enc::big5hk::output_big5hk2008_char(st, inc, o, n);
  }
  static int ucs4_to_inc(const iconv_state *, uint32_t *incs, const uint32_t *u, size_t ulen) {
    return enc::big5hk::ucs4_to_big5hk2008_inc(incs, u, ulen);
  }
  static void save(iconv_state *) {}
  static void restore(iconv_state *) {}
  static void init(iconv_state *) {}
  static bool has_output_reset(const iconv_state *) { return false; }
  static int output_reset(iconv_state *, char *, size_t) { return 0; }
  static const uint32_t *non_id_chars(const iconv_state *) { return big5hk2008_desc.non_id_chars; }
  static size_t non_id_chars_len(const iconv_state *) { return sizeof(uint32_t); }
};

// What the encoding steps share, whatever the input side.
struct ToBig5PairBase {
  static bool same_desc(const iconv_state *) { return false; }
  static bool composing(const iconv_state *) { return true; }
  static bool decomposing(const iconv_state *) { return false; }
  static inc_to_inc_fn_t inc_to_inc(const iconv_state *) { return nullptr; }
  static const comp_row *comp_tab(const iconv_state *) { return COMPOSITES; }
  static size_t comp_tab_len(const iconv_state *) { return 4; }
  static bool may_start(const iconv_state *, uint32_t cp) { return cp == 0x00EA || cp == 0x00CA; }

  static constexpr bool non_id_stops = true;
  template <class Event>
  static void note(iconv_state *st, Event e) {
    Call *c = call_of(st);
    ++c->irreversible;
    if (e == Event::illegal_dropped || (e == Event::non_identical && (st->flags & NON_ID_DISCARD))) c->dropped = true;
  }
};

// Code of a composite: the letter's and the mark's code points.
inline uint32_t composite_code(uint32_t letter, uint32_t mark) {
  return letter == 0xCA ? (mark == 0x304 ? 0x8862 : 0x8864) : (mark == 0x304 ? 0x88A3 : 0x88A5);
}

struct InternalPair : ToBig5PairBase {
  // ASCII (eight at a time), characters the table has and composites whose
  // mark is in the buffer; everything else goes to the engine's full step.
  static constexpr bool has_fast_run = true;
  static bool fast_run(iconv_state *, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
    const auto *const start = p;
    auto *o = reinterpret_cast<unsigned char *>(*outbuf);
    size_t il = *inbytesleft, ol = *outbytesleft;
    const __m128i high = _mm_set1_epi32(static_cast<int>(0xFFFFFF80u));
    const __m128i zero = _mm_setzero_si128();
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
          while (end - p >= 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
            const __m128i bad = _mm_or_si128(_mm_and_si128(a, high), _mm_and_si128(b, high));
            const __m128i nul = _mm_or_si128(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(b, zero));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF || _mm_movemask_epi8(nul) != 0) break;
            const __m128i w = _mm_packs_epi32(a, b);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(w, w));
            p += 32;
            o += 8;
          }
          continue;
        }
        uint32_t code;
        size_t len = 4;
        if (v == 0xEA || v == 0xCA) [[unlikely]] {
          if (end - p < 8) {
            stop = true;
            break;
          }
          uint32_t m;
          memcpy(&m, p + 4, 4);
          if (m == 0x304 || m == 0x30C) {
            code = composite_code(v, m);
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

// One conversion direction into Big5-HKSCS-2008 over the input side From.
template <class From, class Pair>
struct ToBig5 {
  using Eng = engine::Engine<From, Big5To, Pair>;

  static void load(Call *c, const __mbstate_t *sp, int flags) {
    memset(c, 0, sizeof *c);
    c->st.to_enc = &big5hk2008_desc;
    c->st.comp_tab = COMPOSITES;
    c->st.comp_tab_len = 4;
    c->st.flags = engine_flags(flags);
    if (c->st.flags & NON_ID_TRANSLITERATE) c->st.translit_fn = translit_lookup();
    if (sp->__count & HELD_LETTER) {
      c->st.comp_buf[0] = sp->__value.__wch;
      c->st.comp_buf_len = 1;
    }
  }

  static void store(const Call *c, __mbstate_t *sp) {
    int count = sp->__count & DROPPED;
    if (c->dropped) count |= DROPPED;
    sp->__value.__wch = 0;
    if (c->st.comp_buf_len != 0) {
      count |= HELD_LETTER;
      sp->__value.__wch = c->st.comp_buf[0];
    }
    sp->__count = count;
  }

  static int status_of(size_t r) {
    if (r != static_cast<size_t>(-1)) return __GCONV_EMPTY_INPUT;
    if (errno == E2BIG) return __GCONV_FULL_OUTPUT;
    if (errno == EINVAL) return __GCONV_INCOMPLETE_INPUT;
    return __GCONV_ILLEGAL_INPUT;
  }

  static Run convert(__mbstate_t *sp, int flags, const unsigned char **in, const unsigned char *inend,
                     unsigned char **out, unsigned char *outend) {
    Call c;
    load(&c, sp, flags);
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(*in));
    char *op = reinterpret_cast<char *>(*out);
    size_t il = static_cast<size_t>(inend - *in), ol = static_cast<size_t>(outend - *out);
    int status = status_of(Eng::iconv(&c.st, &ip, &il, &op, &ol));
    *in = reinterpret_cast<const unsigned char *>(ip);
    *out = reinterpret_cast<unsigned char *>(op);
    store(&c, sp);
    // What //IGNORE skipped is reported once the input is used up, so that
    // `iconv -c` fails like `iconv` however the input was cut into calls.
    if (status == __GCONV_EMPTY_INPUT && (sp->__count & DROPPED)) {
      sp->__count &= ~DROPPED;
      status = __GCONV_ILLEGAL_INPUT;
    }
    return {status, c.irreversible};
  }

  static Run flush(__mbstate_t *sp, int flags, unsigned char **out, unsigned char *outend) {
    Call c;
    load(&c, sp, flags);
    char *op = reinterpret_cast<char *>(*out);
    size_t ol = static_cast<size_t>(outend - *out);
    if (Eng::iconv(&c.st, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return {__GCONV_FULL_OUTPUT, 0};
    *out = reinterpret_cast<unsigned char *>(op);
    sp->__count &= DROPPED;
    sp->__value.__wch = 0;
    return {__GCONV_EMPTY_INPUT, 0};
  }

  static void reset(__mbstate_t *sp) { memset(sp, 0, sizeof *sp); }

  // Every character here writes all of its bytes or none, and the next step
  // takes whole characters, so a second run always ends where it took.
  static Run complete_rerun(__mbstate_t *, const unsigned char **, const unsigned char *, unsigned char **,
                            const unsigned char *, Run r) {
    return r;
  }
};

using InternalToBig5 = ToBig5<InternalFrom, InternalPair>;

}  // namespace gconv_bridge

#endif
