// The UCS-4BE to Big5-HKSCS-2008 pair: its open, its composite table and its
// conversion call, an instantiation of the engine over the two constant
// descriptors so that every slot call is inlined.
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

  // Plain characters: a code point from U+0001 that the table has and that
  // starts no composite, with room for its bytes. Everything else (NUL,
  // marks, illegal values, unmappable ones, a full output) is left to the
  // full step, which gives the same result for these.
  static constexpr bool has_fast_run = true;
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    const auto *word = static_cast<const uint32_t *>(st->from_enc_udata);
    if (word == nullptr || !(*word & enc::ucs4::ENDIANNESS_SET) || (*word & enc::ucs4::LITTLE_ENDIAN_BITS)) return false;
    const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
    const auto *const start = p;
    auto *o = reinterpret_cast<unsigned char *>(*outbuf);
    size_t il = *inbytesleft, ol = *outbytesleft;
    while (il >= 4 && ol != 0) {
      uint32_t v;
      memcpy(&v, p, 4);
      v = __builtin_bswap32(v);
      if (v - 1 < 0x7F) {
        *o++ = static_cast<unsigned char>(v);
        --ol;
      } else {
        if (may_start(st, v) || ol < 2) break;
        const uint32_t code = big5hk_index_lookup(v);
        if (code == 0) break;
        o[0] = static_cast<unsigned char>(code >> 8);
        o[1] = static_cast<unsigned char>(code);
        o += 2;
        ol -= 2;
      }
      p += 4;
      il -= 4;
    }
    if (p == start) return false;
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
