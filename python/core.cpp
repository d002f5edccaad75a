// The engine bound to Python's string storage. Encoding reads the str's own
// units (each one code point, lone surrogates included, which are illegal);
// decoding writes host-order code points, which the extension narrows to
// the str's kind.
#include "python/core.h"

#include <errno.h>
#include <string.h>

#include "generic_iconv/translit_loader.h"
#include "modules/BIG5-HKSCS2008%UTF-8.h"
#include "modules/decoding.h"
#include "modules/encoding.h"
#include "simd/ascii.h"
#include "simd/str_units.h"

namespace {

constexpr int HEX_FLAGS = ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX;

constexpr bool is_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// A str's storage of units U as the engine's from-side.
template <class U>
struct FromStr : sides::FromCommon {
  static int read(iconv_state *st, const char *p, size_t, uint32_t *inc) {
    U u;
    memcpy(&u, p, sizeof u);
    const uint32_t cp = u;
    // The bytes a hex replacement shows, as hkconv shows UTF-8 input: UTF-8's
    // form, which the writer gives a surrogate too (as surrogatepass writes it).
    if (st->flags & HEX_FLAGS) [[unlikely]]
      st->raw_bytes_len = cp < 0x80 ? 0 : enc::utf8::encode_char(cp, st->raw_bytes);
    if (is_surrogate(cp)) [[unlikely]] {
      st->_errno = EILSEQ;
      return sizeof(U);
    }
    *inc = cp;
    return sizeof(U);
  }
  static int inc_to_ucs4(const iconv_state *, uint32_t *u, size_t *ulen, uint32_t inc) {
    return enc::dummy_inc_to_ucs4(u, ulen, inc);
  }
  static void save(iconv_state *) {}
  static void restore(iconv_state *) {}
  static void init(iconv_state *) {}
};

// What the run below writes for each BMP character: ASCII itself, else its
// two-byte code (every one is above 0xFF), FULL_STEP where the engine's full
// step decides (surrogates, the letters that may begin a composite), LACKING
// for no code (no Big5 code is that high). A cache of the shared encode
// index, built at the first use: the index alone has no entry for ASCII and
// no mark for the full step's characters, and the tests for them per
// character cost the run about a fifth of its speed.
constexpr uint16_t FULL_STEP = 0xFFFF;
constexpr uint16_t LACKING = 0xFFFE;
uint16_t bmp_codes[0x10000];
int bmp_ready;

void build_bmp_codes() {
  if (__atomic_load_n(&bmp_ready, __ATOMIC_ACQUIRE)) return;
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    const uint32_t code = cp < 0x80 ? cp : big5hk_encode_index[big5hk_encode_slot(cp)];
    uint16_t v = LACKING;
    if (is_surrogate(cp) || hk::may_start_composite(cp)) v = FULL_STEP;
    else if (code != 0 || cp == 0) v = static_cast<uint16_t>(code);
    bmp_codes[cp] = v;
  }
  __atomic_store_n(&bmp_ready, 1, __ATOMIC_RELEASE);
}

// A block of the str's units all ASCII: its bytes written (the block's
// size, the room of the characters it reads), true.
template <class U>
[[gnu::always_inline]] inline bool ascii_block(const U *p, unsigned char *o) {
  if constexpr (sizeof(U) == 1) return simd::ascii::copy16(p, o, false) == 16;
  else return simd::str_units::ascii_block(p, o) == simd::str_units::BLOCK<U>;
}

// One character of the run: its code's bytes, or for one without a code
// the default replacement or nothing; false where the run stops for the
// full step.
template <class U>
[[gnu::always_inline]] inline bool encode_one(const U *q, unsigned char *&o, size_t &nonid, bool replace, bool drop) {
  const uint32_t u = *q;
  uint32_t code;
  if constexpr (sizeof(U) == 4) {
    if (u >= 0x10000) [[unlikely]] {
      code = big5hk_index_lookup(u);
      if (code == 0) code = LACKING;
    } else {
      code = bmp_codes[u];
    }
  } else {
    code = bmp_codes[u];
  }
  if (code >= LACKING) [[unlikely]] {
    if (code == FULL_STEP || !(replace || drop)) return false;
    if (replace)
      icv::fate_text(icv::Text::replacement, nullptr, 0,
                     [&](uint32_t ch, icv::Part) { *o++ = static_cast<unsigned char>(ch); });
    nonid += sizeof(U);
    return true;
  }
  const uint32_t two = (code + 0xFF00) >> 16;  // 1 for a code above 0xFF
  o[0] = static_cast<unsigned char>(code >> (two << 3));
  o[1] = static_cast<unsigned char>(code);
  o += 1 + two;
  return true;
}

// The encoder's fast run over a str's units: ASCII a block at a time,
// characters with a code, and, when the default replacement or dropping is
// the policy, characters without one. Anything else stops it for the
// engine's full step. Each character stores two bytes and keeps one or
// both, without a branch: ASCII mixed with Han characters would mispredict
// one at every turn.
template <class U, class Policy>
bool str_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  // The replacement goes out as its one ASCII byte, within a character's two.
  static_assert(sizeof icv::DEFAULT_REPLACEMENT == sizeof(uint32_t) && icv::DEFAULT_REPLACEMENT[0] < 0x80);
  const auto *const start = reinterpret_cast<const unsigned char *>(*inbuf);
  const U *p = reinterpret_cast<const U *>(start);
  auto *o = reinterpret_cast<unsigned char *>(*outbuf);
  auto *const out_start = o;
  // A character stores two bytes: this many need no room checks.
  const size_t n = *inbytesleft / sizeof(U) < *outbytesleft / 2 ? *inbytesleft / sizeof(U) : *outbytesleft / 2;
  const U *const end = p + n;
  // engine::lacking_fate's replacement and discarding, the two fates the run
  // takes itself, told from the flags once: the fate as the engine decides it
  // per run, with its branches in the loop's setup, costs this loop 2-4%.
  const int lacking_flags = st->flags & (NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE);
  // Under the user-defined-area profile a private-use character may have a code: the full step decides.
  const bool eudc = (st->flags & PROFILE_EUDC) != 0;
  const bool replace = !Policy::non_id_stops && !eudc && lacking_flags == 0;
  const bool drop = !Policy::non_id_stops && !eudc && lacking_flags == NON_ID_DISCARD;
  size_t nonid = 0;
  // A block at a time: all ASCII in one vector step, else one by one (a
  // test per block, not per character: short runs between Han characters
  // cost nothing more).
  constexpr size_t BLOCK = sizeof(U) == 1 ? 16 : simd::str_units::BLOCK<U>;
  bool stopped = false;
  while (!stopped && static_cast<size_t>(end - p) >= BLOCK) {
    if (ascii_block(p, o)) {
      p += BLOCK;
      o += BLOCK;
      continue;
    }
    for (const U *const stop = p + BLOCK; p < stop; ++p)
      if (!encode_one(p, o, nonid, replace, drop)) {
        stopped = true;
        break;
      }
  }
  for (; !stopped && p < end; ++p)
    if (!encode_one(p, o, nonid, replace, drop)) break;
  const size_t read = static_cast<size_t>(reinterpret_cast<const unsigned char *>(p) - start);
  if (read == 0) return false;
  st->nonid_count += nonid;
  *inbytesleft -= read;
  *outbytesleft -= static_cast<size_t>(o - out_start);
  *inbuf += read;
  *outbuf = reinterpret_cast<char *>(o);
  return true;
}

// Stops: strict's binding (and the restore mode's), where the engine stops
// before a character without a code, as ICV_NON_ID_STOP makes it do, fixed
// at compile time so that the run needs no test for it.
template <class U, bool Stops>
struct EncodeBinding : pair::Composing {
  using From = FromStr<U>;
  using To = sides::ToBig5Hk;
  static constexpr bool non_id_stops = Stops;
  static constexpr bool has_fast_run = true;
  template <class Policy>
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    return str_run<U, Policy>(st, inbuf, inbytesleft, outbuf, outbytesleft);
  }
};

// Code points as host-order words; what replaces illegal input is U+FFFD,
// as Python's decoders write it.
struct ToWords : sides::ToHostWords {
  static constexpr uint32_t REPLACEMENT[1] = {0xFFFD};
  static const uint32_t *non_id_chars(const iconv_state *) { return REPLACEMENT; }
  static size_t non_id_chars_len(const iconv_state *) { return sizeof REPLACEMENT; }
};

struct DecodeBinding : decoding::Decoder<ToWords, decoding::WordOut<false>> {};

// Decoding writes the units of the narrowest str that holds the text so far,
// Python's own storage: ASCII and Latin-1 text one byte a character, the BMP
// two. A code point above the units' limit stops the call as if the output
// were full, with the word below (to_word) set to it; the caller then widens
// what it has and goes on in wider units.
template <class U, uint32_t Max>
struct ToUnits : ToWords {
  static int output(iconv_state *st, uint32_t inc, char *o, size_t n) {
    if (inc > Max || n < sizeof(U)) {
      if (inc > Max) *static_cast<uint32_t *>(st->to_enc_udata) = inc;
      st->_errno = E2BIG;
      return 0;
    }
    const U u = static_cast<U>(inc);
    memcpy(o, &u, sizeof u);
    return sizeof u;
  }
};
using ToHalves = ToUnits<uint16_t, 0xFFFF>;

struct HalfOut {
  static constexpr size_t EXPANSION = 2;
  static constexpr size_t ASCII_BYTES = 2;
  static size_t ascii16(const unsigned char *in, unsigned char *out, bool nul_stops) {
    return simd::ascii::widen16_halves(in, out, nul_stops);
  }
  // Above U+FFFF the full step takes it (and stops, above).
  static size_t put_code(unsigned lead, unsigned trail, unsigned char *out) {
    const uint32_t cp = big5hk_decode_lookup(lead, trail);
    return cp != 0 && cp <= 0xFFFF ? put(cp, out) : 0;
  }
  static size_t put(uint32_t cp, unsigned char *out) {
    const uint16_t h = static_cast<uint16_t>(cp);
    memcpy(out, &h, 2);
    return 2;
  }
};

struct HalfBinding : decoding::Decoder<ToHalves, HalfOut> {};

// The run for one-byte units: ASCII sixteen bytes at a time, and the
// two-byte codes of characters up to Max (Latin-1's, when Max is 0xFF).
// Anything else is the full step's, which widens.
template <uint32_t Max>
bool byte_run(const iconv_state *, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
  const auto *const start = p;
  const auto *const in_end = p + *inbytesleft;
  auto *o = reinterpret_cast<unsigned char *>(*outbuf);
  // Each input byte writes at most one: reads up to `stop` need no room checks.
  const auto *const stop = p + (*inbytesleft < *outbytesleft ? *inbytesleft : *outbytesleft);
  while (p < stop) {
    if (*p < 0x80) {
      if (stop - p >= 16) {
        const size_t n = simd::ascii::copy16(p, o, false);
        p += n;
        o += n;
        if (n == 16) continue;
      } else {
        *o++ = *p++;
        continue;
      }
      if (p >= stop || *p < 0x80) continue;
    }
    if constexpr (Max < 0x80) {
      break;
    } else {
      if (in_end - p < 2) break;
      const uint32_t cp = big5hk_decode_lookup(p[0], p[1]);
      if (cp == 0 || cp > Max) break;
      *o++ = static_cast<unsigned char>(cp);
      p += 2;
    }
  }
  if (p == start) return false;
  *inbytesleft -= static_cast<size_t>(p - start);
  *outbytesleft -= static_cast<size_t>(o - reinterpret_cast<unsigned char *>(*outbuf));
  *inbuf = const_cast<char *>(reinterpret_cast<const char *>(p));
  *outbuf = reinterpret_cast<char *>(o);
  return true;
}

template <uint32_t Max>
struct ByteBinding : pair::Decomposing<enc::big5hk::inc_to_code_point> {
  using From = sides::FromBig5Hk;
  using To = ToUnits<uint8_t, Max>;
  static constexpr bool has_fast_run = true;
  template <class Policy>
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    static_assert(!Policy::reports, "the byte run counts no characters");
    return byte_run<Max>(st, inbuf, inbytesleft, outbuf, outbytesleft);
  }
};
using RestoreBinding = pairs::Big5HkToUtf8;

int encode_flags(int mode) {
  switch (mode) {
    case HKPY_IGNORE: return ILLEGAL_DISCARD | NON_ID_DISCARD;
    case HKPY_REPLACE: return ILLEGAL_REPLACE_CHARS;
    case HKPY_HEX: return HEX_FLAGS;
    case HKPY_TRANSLIT: return NON_ID_TRANSLITERATE | ILLEGAL_REPLACE_CHARS;
    case HKPY_RESTORE: return engine::RESTORE_FLAGS;
    default: return 0;
  }
}

int decode_flags(int mode) {
  switch (mode) {
    case HKPY_IGNORE: return ILLEGAL_DISCARD;
    case HKPY_REPLACE:
    case HKPY_TRANSLIT: return ILLEGAL_REPLACE_CHARS;  // nothing decoded lacks a code point
    case HKPY_HEX: return ILLEGAL_REPLACE_HEX;
    case HKPY_RESTORE: return engine::RESTORE_FLAGS;
    default: return 0;
  }
}

int status_of(size_t r, int err) {
  if (r != static_cast<size_t>(-1)) return HKPY_DONE;
  if (err == E2BIG) return HKPY_FULL;
  if (err == EINVAL) return HKPY_INCOMPLETE;
  return HKPY_ERROR;
}

// One engine call over in[*pos, len) (unit-sized positions) into out[*written, cap).
template <class From, class To, class Binding>
int run(hkpy_coder *c, const unsigned char *in, size_t unit, size_t len, size_t *pos, unsigned char *out, size_t cap,
        size_t *written) {
  if (*pos >= len) return HKPY_DONE;
  if (*written >= cap) return HKPY_FULL;
  char *ip = const_cast<char *>(reinterpret_cast<const char *>(in + *pos * unit));
  char *op = reinterpret_cast<char *>(out + *written);
  size_t il = (len - *pos) * unit, ol = cap - *written;
  // Short clean text is all the pair's fast run: the engine's call, which
  // would begin with the same run, is then not needed at all.
  iconv_state *const st = &c->st;
  size_t run_nonid = 0;
  if constexpr (Binding::has_fast_run) {
    if (st->comp_buf_len == 0 && st->hex_buf_len == 0 && (st->flags & engine::RESTORE_FLAGS) == 0) {
      st->nonid_count = 0;
      if (Binding::template fast_run<Binding>(st, &ip, &il, &op, &ol)) {
        st->raw_bytes_len = 0;
        run_nonid = st->nonid_count;
        if (il == 0) {
          *pos = len;
          *written = static_cast<size_t>(reinterpret_cast<unsigned char *>(op) - out);
          return HKPY_DONE;
        }
      }
    }
  }
  const size_t r = engine::Engine<From, To, Binding>::iconv(st, &ip, &il, &op, &ol);
  const int err = errno;
  st->nonid_count += run_nonid;  // the engine's call counts its own part only
  *pos = static_cast<size_t>(reinterpret_cast<const unsigned char *>(ip) - in) / unit;
  *written = static_cast<size_t>(reinterpret_cast<unsigned char *>(op) - out);
  return status_of(r, err);
}

template <class From, class To, class Binding>
int flush(hkpy_coder *c, unsigned char *out, size_t cap, size_t *written) {
  char *op = reinterpret_cast<char *>(out + *written);
  size_t ol = cap - *written;
  const size_t r = engine::Engine<From, To, Binding>::iconv(&c->st, nullptr, nullptr, &op, &ol);
  const int err = errno;
  *written = static_cast<size_t>(reinterpret_cast<unsigned char *>(op) - out);
  return status_of(r, err);
}

template <class U>
int encode_kind(hkpy_coder *c, const void *data, size_t len, size_t *pos, unsigned char *out, size_t cap,
                size_t *written) {
  const auto *in = static_cast<const unsigned char *>(data);
  if (c->mode == HKPY_STOP || c->mode == HKPY_RESTORE)
    return run<FromStr<U>, sides::ToBig5Hk, EncodeBinding<U, true>>(c, in, sizeof(U), len, pos, out, cap, written);
  return run<FromStr<U>, sides::ToBig5Hk, EncodeBinding<U, false>>(c, in, sizeof(U), len, pos, out, cap, written);
}

}  // namespace

extern "C" {

// Copied rather than cleared: a copy of known size is a few vector stores, a
// clear of this size a string instruction that costs a short call much more.
const hkpy_coder BLANK = {};

void hkpy_init(hkpy_coder *c, int mode, int decoding) {
  build_bmp_codes();
  memcpy(c, &BLANK, sizeof *c);
  c->mode = mode;
  c->decoding = decoding;
  c->limit = 0x10FFFF;
  iconv_state *st = &c->st;
  st->from_enc_udata = &c->from_word;
  st->to_enc_udata = &c->to_word;
  st->comp_tab = unicode_comp_hk_tab;
  st->comp_tab_len = UNICODE_COMP_HK_TAB_LEN;
  if (decoding) {
    st->from_enc = &big5hk2008_desc;
    st->to_enc = mode == HKPY_RESTORE ? &utf8_desc : nullptr;
    st->decompose = 1;
    st->inc_to_inc = enc::big5hk::inc_to_code_point;
    st->flags = decode_flags(mode);
    // Restored bytes are UTF-8 text: a byte-order mark there is a character.
    c->to_word = enc::utf8::STARTED;
  } else {
    st->to_enc = &big5hk2008_desc;
    st->flags = encode_flags(mode);
    if (mode == HKPY_TRANSLIT) st->translit_fn = translit_lookup();
  }
}

static_assert(HKPY_PROFILE_WEB << PROFILE_FLAGS_SHIFT == PROFILE_WEB &&
              HKPY_PROFILE_WEB_READINGS << PROFILE_FLAGS_SHIFT == PROFILE_WEB_READINGS &&
              HKPY_PROFILE_EUDC << PROFILE_FLAGS_SHIFT == PROFILE_EUDC);

void hkpy_set_profile(hkpy_coder *c, int profile) {
  int bits = (profile & (HKPY_PROFILE_WEB | HKPY_PROFILE_WEB_READINGS | HKPY_PROFILE_EUDC)) << PROFILE_FLAGS_SHIFT;
  if (bits & PROFILE_WEB_READINGS) bits |= PROFILE_WEB;
  c->st.flags = (c->st.flags & ~PROFILE_FLAGS) | bits;
}

void hkpy_reset(hkpy_coder *c) {
  c->st.comp_buf_len = 0;
  c->st.hex_buf_len = 0;
  c->st.raw_bytes_len = 0;
  c->st._errno = 0;
  c->from_word = 0;
  c->to_word = c->decoding ? enc::utf8::STARTED : 0;
}

int hkpy_encode(hkpy_coder *c, int kind, const void *data, size_t len, size_t *pos, unsigned char *out, size_t cap,
                size_t *written) {
  switch (kind) {
    case 1: return encode_kind<uint8_t>(c, data, len, pos, out, cap, written);
    case 2: return encode_kind<uint16_t>(c, data, len, pos, out, cap, written);
    default: return encode_kind<uint32_t>(c, data, len, pos, out, cap, written);
  }
}

int hkpy_encode_flush(hkpy_coder *c, unsigned char *out, size_t cap, size_t *written) {
  // Flushing neither reads nor stops: any binding gives the same.
  return flush<FromStr<uint32_t>, sides::ToBig5Hk, EncodeBinding<uint32_t, true>>(c, out, cap, written);
}

int hkpy_decode(hkpy_coder *c, const unsigned char *in, size_t len, size_t *pos, unsigned char *out, size_t cap,
                size_t *written) {
  if (c->mode == HKPY_RESTORE)
    return run<sides::FromBig5Hk, sides::ToUtf8, RestoreBinding>(c, in, 1, len, pos, out, cap, written);
  if (c->limit > 0xFFFF) return run<sides::FromBig5Hk, ToWords, DecodeBinding>(c, in, 1, len, pos, out, cap, written);
  c->to_word = 0;
  int s;
  if (c->limit == 0xFFFF) s = run<sides::FromBig5Hk, ToHalves, HalfBinding>(c, in, 1, len, pos, out, cap, written);
  else if (c->limit == 0xFF)
    s = run<sides::FromBig5Hk, ToUnits<uint8_t, 0xFF>, ByteBinding<0xFF>>(c, in, 1, len, pos, out, cap, written);
  else s = run<sides::FromBig5Hk, ToUnits<uint8_t, 0x7F>, ByteBinding<0x7F>>(c, in, 1, len, pos, out, cap, written);
  if (s == HKPY_FULL && c->to_word != 0) {
    c->wide = c->to_word;
    c->to_word = 0;
    return HKPY_WIDE;
  }
  return s;
}

int hkpy_decode_flush(hkpy_coder *c, unsigned char *out, size_t cap, size_t *written) {
  // Only waiting hex characters (ASCII) are ever flushed.
  if (c->mode == HKPY_RESTORE) return flush<sides::FromBig5Hk, sides::ToUtf8, RestoreBinding>(c, out, cap, written);
  if (c->limit == 0xFFFF) return flush<sides::FromBig5Hk, ToHalves, HalfBinding>(c, out, cap, written);
  if (c->limit == 0xFF)
    return flush<sides::FromBig5Hk, ToUnits<uint8_t, 0xFF>, ByteBinding<0xFF>>(c, out, cap, written);
  if (c->limit == 0x7F)
    return flush<sides::FromBig5Hk, ToUnits<uint8_t, 0x7F>, ByteBinding<0x7F>>(c, out, cap, written);
  return flush<sides::FromBig5Hk, ToWords, DecodeBinding>(c, out, cap, written);
}

void hkpy_set_limit(hkpy_coder *c, uint32_t limit) {
  if (!c->decoding || c->mode == HKPY_RESTORE || limit > 0xFFFF) limit = 0x10FFFF;
  else if (limit > 0xFF) limit = 0xFFFF;
  else if (limit > 0x7F) limit = 0xFF;
  else limit = 0x7F;
  c->limit = limit;
}

size_t hkpy_illegal_span(const unsigned char *in, size_t len) {
  if (len < 2) return len;
  iconv_state st;
  memset(&st, 0, sizeof st);
  uint32_t inc;
  const int n = enc::big5hk::read_big5hk2008_char(&st, reinterpret_cast<const char *>(in), len, &inc);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

int hkpy_holds(const hkpy_coder *c) { return c->st.comp_buf_len != 0 || c->st.hex_buf_len != 0; }

uint32_t hkpy_held_letter(const hkpy_coder *c) { return c->st.comp_buf_len != 0 ? c->st.comp_buf[0] : 0; }

size_t hkpy_waiting(const hkpy_coder *c, unsigned char *chars, size_t cap) {
  size_t n = c->st.hex_buf_len < cap ? c->st.hex_buf_len : cap;
  for (size_t i = 0; i < n; ++i) chars[i] = static_cast<unsigned char>(c->st.hex_buf[i]);
  return n;
}

void hkpy_set_held(hkpy_coder *c, uint32_t letter, const unsigned char *waiting, size_t n) {
  hkpy_reset(c);
  if (letter != 0 && hk::may_start_composite(letter)) {
    c->st.comp_buf[0] = letter;
    c->st.comp_buf_len = 1;
  }
  if (n > 5) n = 5;
  for (size_t i = 0; i < n; ++i) c->st.hex_buf[i] = waiting[i];
  c->st.hex_buf_len = n;
}

int hkpy_translit_available(void) { return translit_lookup() != nullptr; }

void hkpy_set_translit_path(const char *path) { translit_set_path(path); }

}  // extern "C"

// ---------------------------------------------------------------- with the engine's report

namespace {

// The encoder under the reporting engine: its fast run leaves every
// character without a code to the full step, which counts it.
template <class U, bool Stops>
struct ReportingEncodeBinding : EncodeBinding<U, Stops> {
  struct RunPolicy {
    static constexpr bool non_id_stops = true;
  };
  template <class Policy>
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    const char *const from = *inbuf;
    if (!str_run<U, RunPolicy>(st, inbuf, inbytesleft, outbuf, outbytesleft)) return false;
    report::of(st)->call.chars += static_cast<size_t>(*inbuf - from) / sizeof(U);
    return true;
  }
};

// The byte units' run counts nothing: every character is the full step's.
template <uint32_t Max>
struct ReportingByteBinding : ByteBinding<Max> {
  static constexpr bool has_fast_run = false;
};

// run() under the reporting engine, on m->st. With nothing to read or no
// room it returns as run() does, without the engine (which, given no input,
// would end what is held), and m->call is cleared so that it never holds an
// earlier call's counts.
template <class From, class To, class Binding>
int run_reporting(hkpy_coder *c, icv_module_state *m, const unsigned char *in, size_t unit, size_t len, size_t *pos,
                  unsigned char *out, size_t cap, size_t *written) {
  char *ip = const_cast<char *>(reinterpret_cast<const char *>(in + *pos * unit));
  char *op = reinterpret_cast<char *>(out + *written);
  if (*pos >= len || *written >= cap) {
    report::begin(m, &ip, &op);
    return *pos >= len ? HKPY_DONE : HKPY_FULL;
  }
  size_t il = (len - *pos) * unit, ol = cap - *written;
  m->st = c->st;
  const size_t r = engine::Engine<From, To, engine::Reporting<Binding>>::iconv(&m->st, &ip, &il, &op, &ol);
  const int err = errno;
  c->st = m->st;
  *pos = static_cast<size_t>(reinterpret_cast<const unsigned char *>(ip) - in) / unit;
  *written = static_cast<size_t>(reinterpret_cast<unsigned char *>(op) - out);
  return status_of(r, err);
}

template <class U>
int encode_kind_reporting(hkpy_coder *c, icv_module_state *m, const void *data, size_t len, size_t *pos,
                          unsigned char *out, size_t cap, size_t *written) {
  const auto *in = static_cast<const unsigned char *>(data);
  if (c->mode == HKPY_STOP || c->mode == HKPY_RESTORE)
    return run_reporting<FromStr<U>, sides::ToBig5Hk, ReportingEncodeBinding<U, true>>(c, m, in, sizeof(U), len, pos,
                                                                                       out, cap, written);
  return run_reporting<FromStr<U>, sides::ToBig5Hk, ReportingEncodeBinding<U, false>>(c, m, in, sizeof(U), len, pos,
                                                                                      out, cap, written);
}

}  // namespace

extern "C" {

int hkpy_encode_reporting(hkpy_coder *c, icv_module_state *m, int kind, const void *data, size_t len, size_t *pos,
                          unsigned char *out, size_t cap, size_t *written) {
  switch (kind) {
    case 1: return encode_kind_reporting<uint8_t>(c, m, data, len, pos, out, cap, written);
    case 2: return encode_kind_reporting<uint16_t>(c, m, data, len, pos, out, cap, written);
    default: return encode_kind_reporting<uint32_t>(c, m, data, len, pos, out, cap, written);
  }
}

int hkpy_decode_reporting(hkpy_coder *c, icv_module_state *m, const unsigned char *in, size_t len, size_t *pos,
                          unsigned char *out, size_t cap, size_t *written) {
  if (c->mode == HKPY_RESTORE)
    return run_reporting<sides::FromBig5Hk, sides::ToUtf8, RestoreBinding>(c, m, in, 1, len, pos, out, cap, written);
  if (c->limit > 0xFFFF)
    return run_reporting<sides::FromBig5Hk, ToWords, DecodeBinding>(c, m, in, 1, len, pos, out, cap, written);
  c->to_word = 0;
  int s;
  if (c->limit == 0xFFFF)
    s = run_reporting<sides::FromBig5Hk, ToHalves, HalfBinding>(c, m, in, 1, len, pos, out, cap, written);
  else if (c->limit == 0xFF)
    s = run_reporting<sides::FromBig5Hk, ToUnits<uint8_t, 0xFF>, ReportingByteBinding<0xFF>>(c, m, in, 1, len, pos, out,
                                                                                             cap, written);
  else
    s = run_reporting<sides::FromBig5Hk, ToUnits<uint8_t, 0x7F>, ReportingByteBinding<0x7F>>(c, m, in, 1, len, pos, out,
                                                                                             cap, written);
  if (s == HKPY_FULL && c->to_word != 0) {
    c->wide = c->to_word;
    c->to_word = 0;
    return HKPY_WIDE;
  }
  return s;
}

}  // extern "C"
