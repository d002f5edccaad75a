// The UCS-4BE to Big5-HKSCS-2008 pair: its open, its composite table and its
// conversion call, an instantiation of the engine over the two constant
// descriptors so that every slot call is inlined.
#include <emmintrin.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "encodings/BIG5-HKSCS2008.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/engine.h"
#include "generic_iconv/iconv_common_impl.h"

#define UNICODE_COMP_HK_TAB_LEN 4

extern "C" ICV_EXPORT const comp_row unicode_comp_hk_tab[UNICODE_COMP_HK_TAB_LEN] = {
    {{0x00EA, 0x0304, 0, 0}, 2, 0xFFFF0000},
    {{0x00EA, 0x030C, 0, 0}, 2, 0xFFFF0001},
    {{0x00CA, 0x0304, 0, 0}, 2, 0xFFFF0002},
    {{0x00CA, 0x030C, 0, 0}, 2, 0xFFFF0003},
};

extern "C" void *_icv_open(void) {
  auto *st = static_cast<iconv_state *>(calloc(1, sizeof(iconv_state)));
  if (st == nullptr) {
    errno = ENOMEM;
    return reinterpret_cast<void *>(-1);
  }
  st->from_enc = &ucs4be_desc;
  st->to_enc = &big5hk2008_desc;
  if (_generic_iconv_open(st) == 0) {
    _icv_close(st);
    return reinterpret_cast<void *>(-1);
  }
  st->decompose = 0;
  st->comp_tab = unicode_comp_hk_tab;
  st->comp_tab_len = UNICODE_COMP_HK_TAB_LEN;
  return st;
}

// Held code points were read one UCS-4 character each, with at most
// byte-order marks between them.
size_t pair_held_input_bytes(const iconv_state *st, const char *begin, const char *pos) {
  size_t held = st->comp_buf_len, back = 0;
  while (held != 0 && static_cast<size_t>(pos - begin) >= back + 4) {
    uint32_t v;
    memcpy(&v, pos - back - 4, 4);
    back += 4;
    if (__builtin_bswap32(v) != 0xFEFFu) --held;
  }
  return held == 0 ? back : 0;
}

#ifdef HK_GENERIC_ONLY

size_t pair_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

#else

namespace {

// The two sides as constants: the same functions the descriptors hold.
struct Ucs4BeFrom {
  static int read(iconv_state *st, const char *p, size_t n, uint32_t *inc) {
    return enc::ucs4::read_ucs4_char(st, p, n, inc);
  }
  static int inc_to_ucs4(const iconv_state *, uint32_t *u, size_t *ulen, uint32_t inc) {
    return enc::dummy_inc_to_ucs4(u, ulen, inc);
  }
  static void save(iconv_state *) {}
  static void restore(iconv_state *) {}
  static void init(iconv_state *st) { enc::ucs4::init_unicode_udata(&st->from_enc_udata); }
  static int hex_value(const iconv_state *, uint32_t inc) { return enc::ascii_hex_value(inc); }
  static const uint32_t *illegal_prefix(const iconv_state *st) { return st->from_enc->illegal_prefix; }
  static const uint32_t *non_id_prefix(const iconv_state *st) { return st->from_enc->non_id_prefix; }
};

struct Big5HkTo {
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
  static const uint32_t *non_id_chars(const iconv_state *st) { return st->to_enc->non_id_chars; }
  static size_t non_id_chars_len(const iconv_state *) { return sizeof(uint32_t); }
};

struct HkPair {
  static bool same_desc(const iconv_state *) { return false; }
  static bool composing(const iconv_state *) { return true; }
  static bool decomposing(const iconv_state *) { return false; }
  static inc_to_inc_fn_t inc_to_inc(const iconv_state *) { return nullptr; }
  static const comp_row *comp_tab(const iconv_state *) { return unicode_comp_hk_tab; }
  static size_t comp_tab_len(const iconv_state *) { return UNICODE_COMP_HK_TAB_LEN; }
  static bool may_start(const iconv_state *, uint32_t cp) { return cp == 0x00EA || cp == 0x00CA; }

  // The common cases in one loop: ASCII (eight at a time), characters the
  // table has, a composite letter whose next code point is in the buffer,
  // and, under the default policy, characters the table lacks. Anything
  // else (NUL, marks, illegal values, other policies, a held letter at the
  // end of the buffer, too little room) is left to the full step, which
  // gives the same result for all of these.
  static constexpr bool has_fast_run = true;
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    const auto *word = static_cast<const uint32_t *>(st->from_enc_udata);
    if (word == nullptr || !(*word & enc::ucs4::ENDIANNESS_SET) || (*word & enc::ucs4::LITTLE_ENDIAN_BITS)) return false;
    const bool plain_nonid = (st->flags & (NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE)) == 0;
    const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
    const auto *const start = p;
    auto *o = reinterpret_cast<unsigned char *>(*outbuf);
    size_t il = *inbytesleft, ol = *outbytesleft;
    size_t nonid = 0;
    const __m128i hi_mask = _mm_set1_epi32(static_cast<int>(0x80FFFFFFu));
    const __m128i zero = _mm_setzero_si128();
    for (;;) {
      // Every character writes at most 2 bytes: n characters need no room checks.
      size_t n = il / 4 < ol / 2 ? il / 4 : ol / 2;
      if (n == 0) break;
      const auto *const end = p + 4 * n;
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
        size_t len = 4;
        if (may_start(st, v)) [[unlikely]] {
          // The sequence's second code point must be in this buffer to decide.
          if (end - p < 8) { stop = true; break; }
          uint32_t m;
          memcpy(&m, p + 4, 4);
          m = __builtin_bswap32(m);
          if (m == 0x304 || m == 0x30C) {
            code = v == 0xCA ? (m == 0x304 ? 0x8862 : 0x8864) : (m == 0x304 ? 0x88A3 : 0x88A5);
            len = 8;
          } else if (m == 0xFEFF || m == 0xFFFE || m == 0xFFFF || m > 0x7FFFFFFF || (m >= 0xD800 && m <= 0xDFFF)) {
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
            if (!plain_nonid || v == 0 || v == 0xFEFF || v == 0xFFFE || v == 0xFFFF || v > 0x7FFFFFFF ||
                (v >= 0xD800 && v <= 0xDFFF)) { stop = true; break; }
            *o++ = '?';
            nonid += 4;
            p += 4;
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

using HkEngine = engine::Engine<Ucs4BeFrom, Big5HkTo, HkPair>;

// The constant sides stand in for the state's only while it is bound as the pair opened it.
bool bound_as_opened(const iconv_state *st) {
  return st->from_enc == &ucs4be_desc && st->to_enc == &big5hk2008_desc && !st->from_wchar && !st->to_wchar &&
         st->inc_to_inc == nullptr && st->comp_tab == unicode_comp_hk_tab &&
         st->comp_tab_len == UNICODE_COMP_HK_TAB_LEN && st->decompose == 0;
}

}  // namespace

size_t pair_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  if (st != nullptr && bound_as_opened(st)) [[likely]]
    return HkEngine::iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
  return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

#endif
