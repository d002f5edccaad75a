// What the two encoding pairs share: their fast run into Big5-HKSCS-2008 over
// the common characters, composed with the from-side's pieces.
#ifndef MODULES_ENCODING_H
#define MODULES_ENCODING_H

#include <concepts>
#include <type_traits>

#include "modules/pair.h"
#include "simd/ascii.h"
#include "simd/retry.h"
#include "simd/runs.h"

namespace encoding {

// The run's position in both buffers. in_stop bounds where characters may
// start without room checks; it is reckoned anew when a character writes
// more than its share.
struct Cursor {
  const unsigned char *p;
  const unsigned char *in_end;
  const unsigned char *in_stop;
  unsigned char *o;
  unsigned char *out_end;
  size_t nonid;
  size_t ascii = 0;  // ASCII characters, for the characters read (see encode_run)

  size_t in_left() const { return static_cast<size_t>(in_end - p); }
  size_t out_left() const { return static_cast<size_t>(out_end - o); }
  void put2(uint32_t code) {
    o[0] = static_cast<unsigned char>(code >> 8);
    o[1] = static_cast<unsigned char>(code);
    o += 2;
  }
};

// One character's outcome: its code and input bytes; len 0 leaves it to the
// full step, code 0 with a length is a character the table lacks.
struct Coded {
  uint32_t code;
  size_t len;
};

// A letter that may start a composite, with its mark when the buffer holds it.
// Every such letter has a code of its own and every composite a code; should the
// data ever lack one, the full step decides.
template <class In, class Policy, class D>
[[gnu::always_inline]] inline Coded composite_or_letter(iconv_state *st, const Cursor &c, const D &d) {
  const size_t len = static_cast<size_t>(d.len);
  if (c.in_left() <= len) return {0, 0};  // the mark must be in this buffer to decide
  const auto m = In::decode(c.p + len, c.in_left() - len);
  if (m.len <= 0 || !In::is_char(m.cp)) return {0, 0};
  if (const uint32_t pinc = hk::composite_of(d.cp, m.cp)) {
    const uint32_t code = enc::big5hk::private_inc_code(pinc);
    if (code == 0) return {0, 0};
    if constexpr (Policy::reports) report::of(st)->run_adjust += 2;
    return {code, len + static_cast<size_t>(m.len)};
  }
  const uint32_t code = big5hk_index_lookup(d.cp);
  return {code, code != 0 ? len : 0};
}

// The outcome of the character d decoded at the cursor.
template <class In, class Policy, class D>
[[gnu::always_inline]] inline Coded code_of(iconv_state *st, const Cursor &c, const D &d) {
  if (hk::may_start_composite(d.cp)) [[unlikely]]
    return composite_or_letter<In, Policy>(st, c, d);
  return {big5hk_index_lookup(d.cp), static_cast<size_t>(d.len)};
}

// The library's answer, up to eight incs; false when the room is too small.
[[gnu::always_inline]] inline bool put_incs(iconv_state *st, Cursor &c, const uint32_t *area, size_t n) {
  // Up to eight codes of two bytes each: more than the character's share of
  // the room, which is checked here.
  if (c.out_left() < 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t inc = area[i];
    if (inc < 0x100) {
      *c.o++ = static_cast<unsigned char>(inc);
    } else if (inc < 0x10000) {
      c.put2(inc);
    } else {  // a private inc, which the writer looks up
      c.o += sides::ToBig5Hk::output(st, inc, reinterpret_cast<char *>(c.o), c.out_left());
    }
  }
  return true;
}

// A character the table lacks, as the engine decides: discarded, the
// replacement, or the library's answer; false leaves it to the full step
// (a hex string, a stop, too little room for the answer).
template <class In, class Policy>
[[gnu::always_inline]] inline bool take_lacking(iconv_state *st, Cursor &c, uint32_t cp, size_t len) {
  if (cp == 0 || !In::is_char(cp)) return false;
  if (const uint32_t code = enc::big5hk::eudc_encoded(st->flags, cp)) [[unlikely]] {
    if constexpr (Policy::reports)
      report::allowed(report::of(st), ICV_ALLOWED_EUDC, reinterpret_cast<const char *>(c.p),
                      reinterpret_cast<const char *>(c.o), cp, len);
    c.put2(code);
    c.p += len;
    return true;
  }
  const uint32_t u = cp;  // a copy in memory for the library, so that cp can stay in a register
  uint32_t area[engine::TRANSLIT_MAX_INCS];
  size_t n = 0;
  unsigned char *const out_at = c.o;
  report::Fate fate = report::Fate::replaced;
  switch (engine::lacking_fate<sides::ToBig5Hk, Policy::non_id_stops>(st, &u, sizeof u, area, &n)) {
    case engine::Lacking::stop:
    case engine::Lacking::hex: return false;
    case engine::Lacking::discard: fate = report::Fate::discarded; break;
    case engine::Lacking::transliterated:
      if (!put_incs(st, c, area, n)) return false;
      c.in_stop = c.p + len + In::span(c.in_left() - len, c.out_left());
      fate = report::Fate::transliterated;
      break;
    case engine::Lacking::replacement:
      icv::fate_text(icv::Text::replacement, nullptr, 0,
                     [&](uint32_t ch, icv::Part) { *c.o++ = static_cast<unsigned char>(ch); });
      fate = report::Fate::replaced;
      break;
  }
  c.nonid += len;
  if constexpr (engine::has_notes<Policy>) Policy::note(st, engine::Event::non_identical);
  if constexpr (Policy::reports) {
    icv_module_state *const m = report::of(st);
    report::lacking(m, reinterpret_cast<const char *>(c.p), reinterpret_cast<const char *>(out_at), cp, len, fate);
    m->run_adjust += 2 - (c.o - out_at);
  }
  c.p += len;
  return true;
}

// An input: the from-side as the run reads it.
//   ASCII_BYTES               input bytes of one ASCII character;
//   ready(st)                 whether the run may start at all;
//   span(in_left, out_left)   input bytes in which characters may start
//                             without room checks;
//   ascii(p, stop, o, nul)    converts a leading run of ASCII characters of
//                             the bytes before stop, returns the bytes read
//                             (0: none, or NUL first when NUL stops);
//   decode(p, avail)          one value, {cp, len}, len <= 0 when the full
//                             step must take it;
//   is_char(cp)               whether the reader gives that value as a
//                             character (decode need not have checked);
// and, where it has one, vector(p, n, o, room, nul): the plain run's vector
// form (simd/scalar.h; simd::has_vector).
template <class In>
concept RunInput = requires(const iconv_state *st, size_t n, const unsigned char *p, unsigned char *o, bool nul,
                            uint32_t cp) {
  typename std::integral_constant<size_t, In::ASCII_BYTES>;
  { In::ready(st) } -> std::same_as<bool>;
  { In::span(n, n) } -> std::same_as<size_t>;
  { In::ascii(p, p, o, nul) } -> std::same_as<size_t>;
  { In::decode(p, n).cp } -> std::convertible_to<uint32_t>;
  { In::decode(p, n).len } -> std::convertible_to<int>;
  { In::is_char(cp) } -> std::same_as<bool>;
};

// ASCII runs, characters the table has, a composite letter whose mark is in
// the buffer, and characters the table lacks unless they become hex strings.
// Anything else (the stream's start where the reader must see it, NUL, marks
// and illegal values, hex strings, a letter at the end of the input, too
// little room) is left to the full step, which gives the same result for all
// of these. With Vector the vector form takes what it can and the steps take
// what it leaves; without, the steps alone, with nothing of the vector form's
// in their loop (the scalar run as it is on a processor without the form).
template <RunInput In, class Policy, bool Vector>
bool encode_run_as(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  // The replacement goes out as its one ASCII byte.
  static_assert(sizeof icv::DEFAULT_REPLACEMENT == sizeof(uint32_t) && icv::DEFAULT_REPLACEMENT[0] < 0x80);
  if (!In::ready(st)) return false;
  const bool nul_stops = st->via_iconvstr != 0;  // NUL ends an ASCII run: the full step must see it
  const auto *const start = reinterpret_cast<const unsigned char *>(*inbuf);
  auto *const out_start = reinterpret_cast<unsigned char *>(*outbuf);
  Cursor c{start,     start + *inbytesleft,      start + In::span(*inbytesleft, *outbytesleft),
           out_start, out_start + *outbytesleft, 0};
  simd::Retry retry;
  // Where the steps below hand back to the vector form.
  const unsigned char *until = c.p;
  while (c.p < c.in_stop) {
    if constexpr (Vector) {
      if (c.p >= until) [[unlikely]] {
        const simd::Progress r = In::vector(c.p, c.in_left(), c.o, c.out_left(), nul_stops);
        retry.stopped(c.p + r.read, r.read);
        c.p += r.read;
        c.o += r.written;
        c.ascii += 2 * r.chars - r.written;  // every other character writes two bytes
        if (c.p >= c.in_stop) break;
        until = retry.until(c.p, c.in_end);
      }
    }
    if (const size_t n = In::ascii(c.p, c.in_stop, c.o, nul_stops)) {
      c.o += n / In::ASCII_BYTES;
      c.ascii += n / In::ASCII_BYTES;
      c.p += n;
      continue;
    }
    const auto d = In::decode(c.p, c.in_left());
    if (d.len <= 0) break;
    const Coded k = code_of<In, Policy>(st, c, d);
    if (k.len == 0) break;
    if (k.code != 0) [[likely]] {
      c.put2(k.code);
      c.p += k.len;
    } else if (!take_lacking<In, Policy>(st, c, d.cp, k.len)) {
      break;
    }
  }
  if (c.p == start) return false;
  st->nonid_count += c.nonid;
  // The characters read follow from the output: an ASCII character writes
  // one byte, every other two, a composite two for its two characters; the
  // exceptions (composites, characters without a code) kept run_adjust, twice
  // what they add, so that the loop keeps only the ASCII count.
  if constexpr (Policy::reports) {
    icv_module_state *const m = report::of(st);
    const int64_t twice = static_cast<int64_t>(c.ascii + static_cast<size_t>(c.o - out_start)) + m->run_adjust;
    m->call.chars += static_cast<uint64_t>(twice) / 2;
    m->run_adjust = 0;
  }
  *inbytesleft -= static_cast<size_t>(c.p - start);
  *outbytesleft -= static_cast<size_t>(c.o - out_start);
  *inbuf = const_cast<char *>(reinterpret_cast<const char *>(c.p));
  *outbuf = reinterpret_cast<char *>(c.o);
  return true;
}

// The run in the form this process uses, chosen once per call.
template <class In, class Policy>
bool encode_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  if constexpr (simd::has_vector<In>)
    if (simd::vector_runs()) return encode_run_as<In, Policy, true>(st, inbuf, inbytesleft, outbuf, outbytesleft);
  return encode_run_as<In, Policy, false>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

// The binding of a pair into Big5-HKSCS-2008 with this fast run.
template <sides::ConstantFrom FromSide, RunInput In>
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
