// What the two encoding pairs share: their fast run into Big5-HKSCS-2008 over
// the common characters, composed with the from-side's pieces.
#ifndef MODULES_ENCODING_H
#define MODULES_ENCODING_H

#include "modules/pair.h"

namespace encoding {

// ASCII runs, characters the table has, a composite letter whose mark is in
// the buffer, and characters the table lacks under the default policy (the
// replacement) or under transliteration alone (the library's answer, or the
// replacement where it declines). Anything else (the stream's start where the reader
// must see it, NUL, marks and illegal values, other policies, a letter at the
// end of the input, too little room) is left to the full step, which gives
// the same result for all of these. `In` reads the from-side:
//   ready(st)                 whether the run may start at all;
//   span(in_left, out_left)   input bytes in which characters may start
//                             without room checks;
//   ascii(p, stop, o, nul)    converts a leading run of ASCII characters of
//                             the bytes before stop, returns the bytes read
//                             (0: none, or NUL first when NUL stops);
//   decode(p, avail)          one value, {cp, len}, len <= 0 when the full
//                             step must take it;
//   is_char(cp)               whether the reader gives that value as a
//                             character (decode need not have checked).
template <class In, class Policy>
bool encode_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  // The replacement goes out as its one ASCII byte.
  static_assert(sizeof icv::DEFAULT_REPLACEMENT == sizeof(uint32_t) && icv::DEFAULT_REPLACEMENT[0] < 0x80);
  if (!In::ready(st)) return false;
  const int nonid_flags = st->flags & (NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE);
  // Transliteration without a library, as without the flag, is the replacement;
  // discarding and hex take precedence over it and are the full step's.
  const bool translit = nonid_flags == NON_ID_TRANSLITERATE && st->translit_fn != nullptr;
  const bool plain_nonid = (!Policy::non_id_stops && nonid_flags == 0) || nonid_flags == NON_ID_TRANSLITERATE;
  const bool nul_stops = st->via_iconvstr != 0;
  const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
  const auto *const start = p;
  const auto *const in_end = p + *inbytesleft;
  const auto *in_stop = p + In::span(*inbytesleft, *outbytesleft);
  auto *o = reinterpret_cast<unsigned char *>(*outbuf);
  auto *const out_end = o + *outbytesleft;
  size_t nonid = 0;
  while (p < in_stop) {
    if (const size_t n = In::ascii(p, in_stop, o, nul_stops)) {
      o += n / In::ASCII_BYTES;
      p += n;
      continue;
    }
    const auto d = In::decode(p, static_cast<size_t>(in_end - p));
    if (d.len <= 0) break;
    size_t len = static_cast<size_t>(d.len);
    uint32_t code;
    if (hk::may_start_composite(d.cp)) [[unlikely]] {
      // The mark must be in this buffer to decide.
      if (static_cast<size_t>(in_end - p) <= len) break;
      const auto m = In::decode(p + len, static_cast<size_t>(in_end - p) - len);
      if (m.len <= 0 || !In::is_char(m.cp)) break;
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
        if (!plain_nonid || d.cp == 0 || !In::is_char(d.cp)) break;
        const uint32_t u = d.cp;  // a copy, so that d can stay in registers
        uint32_t area[engine::TRANSLIT_MAX_INCS];
        size_t n;
        if (translit && engine::transliterate_inline<sides::ToBig5Hk>(st, &u, sizeof u, area, &n)) {
          // Up to eight codes of two bytes each: more than the character's
          // share of the room, which is checked here and reckoned anew after.
          if (static_cast<size_t>(out_end - o) < 2 * n) break;
          for (size_t i = 0; i < n; ++i) {
            const uint32_t inc = area[i];
            if (inc < 0x100) {
              *o++ = static_cast<unsigned char>(inc);
            } else if (inc < 0x10000) {
              o[0] = static_cast<unsigned char>(inc >> 8);
              o[1] = static_cast<unsigned char>(inc);
              o += 2;
            } else {  // a private inc, which the writer looks up
              o += sides::ToBig5Hk::output(st, inc, reinterpret_cast<char *>(o), static_cast<size_t>(out_end - o));
            }
          }
          in_stop = p + len + In::span(static_cast<size_t>(in_end - p) - len, static_cast<size_t>(out_end - o));
        } else {
          *o++ = static_cast<unsigned char>(icv::DEFAULT_REPLACEMENT[0]);
        }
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

// The binding of a pair into Big5-HKSCS-2008 with this fast run.
template <class FromSide, class In>
struct Encoder : pair::Composing {
  using From = FromSide;
  using To = sides::ToBig5Hk;
  static constexpr bool has_fast_run = true;
  template <class Policy>
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    return encode_run<In, Policy>(st, inbuf, inbytesleft, outbuf, outbytesleft);
  }
};

}  // namespace encoding

#endif
