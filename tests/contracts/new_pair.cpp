// A new pair as its author first writes it: a from-side, an input, a to-side,
// an output and a gconv conversion. Built whole it compiles; each compile
// check in this folder's CMakeLists.txt leaves one piece out
// (-DHK_LEAVE_OUT_<piece>) and expects the compiler to name it.
#include "modules/decoding.h"
#include "modules/encoding.h"
#ifdef HK_FIXTURE_GCONV
#include <gconv.h>

#include "gconv/step.h"
#endif

namespace fixture {

// An encoding that no row of sides::NAMES names.
extern const encoding_desc unnamed_desc;

#ifdef HK_LEAVE_OUT_name_row
constexpr const encoding_desc *FROM_DESC = &unnamed_desc;
#else
constexpr const encoding_desc *FROM_DESC = &ucs4be_desc;
#endif

// The encoding pair: UCS-4BE's reader under the descriptor above.
struct From : sides::FromSide<FROM_DESC, enc::ucs4::read_ucs4_char, enc::dummy_inc_to_ucs4,
                              enc::ucs4::init_unicode_udata, nullptr, nullptr> {
#ifndef HK_LEAVE_OUT_held_input_bytes
  static size_t held_input_bytes(size_t, const char *, const char *) { return 0; }
#endif
};

// An input that leaves every character to the full step.
struct In {
  static constexpr size_t ASCII_BYTES = 4;
  struct Decoded {
    uint32_t cp;
    int len;
  };
  static bool ready(const iconv_state *) { return false; }
  static size_t span(size_t, size_t) { return 0; }
  static size_t ascii(const unsigned char *, const unsigned char *, unsigned char *, bool) { return 0; }
  static Decoded decode(const unsigned char *, size_t) { return {0, 0}; }
#ifndef HK_LEAVE_OUT_is_char
  static bool is_char(uint32_t) { return true; }
#endif
};

struct Encode : encoding::Encoder<From, In> {};

// The decoding pair: a to-side written out by hand, and an output that
// leaves every code to the full step.
struct To : sides::UdataHooks<&iconv_state::to_enc_udata, nullptr, nullptr, nullptr> {
  static constexpr const encoding_desc *desc = &ucs4be_desc;
  static int output(iconv_state *st, uint32_t inc, char *o, size_t n) {
    return enc::ucs4::output_ucs4_char(st, inc, o, n);
  }
  static int ucs4_to_inc(const iconv_state *, uint32_t *incs, const uint32_t *u, size_t ulen) {
    return enc::dummy_ucs4_to_inc(incs, u, ulen);
  }
  static bool has_output_reset(const iconv_state *) { return false; }
  static int output_reset(iconv_state *, char *, size_t) { return 0; }
  static const uint32_t *non_id_chars(const iconv_state *) { return icv::DEFAULT_REPLACEMENT; }
#ifndef HK_LEAVE_OUT_non_id_chars_len
  static size_t non_id_chars_len(const iconv_state *) { return sizeof icv::DEFAULT_REPLACEMENT; }
#endif
};

struct Out {
  static constexpr size_t EXPANSION = 4;
  static constexpr size_t ASCII_BYTES = 4;
  static size_t ascii16(const unsigned char *, unsigned char *, bool) { return 0; }
#ifndef HK_LEAVE_OUT_put_code
  static size_t put_code(unsigned, unsigned, unsigned char *) { return 0; }
#endif
  static size_t put(uint32_t, unsigned char *) { return 0; }
};

struct Decode : decoding::Decoder<To, Out> {};

#ifdef HK_FIXTURE_GCONV
// A gconv conversion that converts nothing.
struct Conv {
  static gconv_bridge::Run convert(__mbstate_t *, int, const unsigned char **, const unsigned char *, unsigned char **,
                                   unsigned char *) {
    return {__GCONV_EMPTY_INPUT, 0};
  }
  static gconv_bridge::Run flush(__mbstate_t *, int, unsigned char **, unsigned char *) {
    return {__GCONV_EMPTY_INPUT, 0};
  }
  static void reset(__mbstate_t *) {}
#ifndef HK_LEAVE_OUT_complete_rerun
  static gconv_bridge::Run complete_rerun(__mbstate_t *, int, const unsigned char **, const unsigned char *,
                                          unsigned char **, const unsigned char *, gconv_bridge::Run r) {
    return r;
  }
#endif
};
#endif

}  // namespace fixture

// The encoding pair's entry points as a pair source states them, the
// decoding pair's module instantiated whole, and a gconv step function.
HK_PAIR_MODULE(fixture::Encode)
template struct pair::Module<fixture::Decode>;
#ifdef HK_FIXTURE_GCONV
int fixture_gconv(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp, const unsigned char *inend,
                  unsigned char **outbufstart, size_t *irreversible, int do_flush, int consume_incomplete) {
  return gconv_bridge::step<fixture::Conv>(step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                                           consume_incomplete);
}
#endif
