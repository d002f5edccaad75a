// What the decoding pairs share: the fast run, and the binding that gives the
// engine the encoding's direct converter from an inc to its code point.
#ifndef MODULES_DECODING_H
#define MODULES_DECODING_H

#include <string.h>

#include <concepts>
#include <type_traits>

#include "encodings/BIG5-HKSCS2008.h"
#include "modules/composites.h"
#include "modules/pair.h"
#include "simd/ascii.h"
#include "simd/retry.h"
#include "simd/runs.h"

namespace decoding {

// An output: the to-side as the run writes code points.
//   EXPANSION                 bounds the output bytes per input byte;
//   ASCII_BYTES               output bytes of one ASCII character;
//   ascii16(in, out, nul)     writes sixteen bytes as characters and says how
//                             many lead the input below 0x80 (and not NUL
//                             when NUL stops);
//   put_code(lead, trail, out) the code point of a two-byte code from the
//                             direct index (0 bytes when it has none);
//   put(cp, out)              one code point, its bytes written;
// and, where it has one, vector(in, n, out, room, nul): the plain run's vector
// form (simd/scalar.h; simd::has_vector).
template <class Out>
concept RunOutput = requires(const unsigned char *in, unsigned char *out, bool nul, unsigned byte, uint32_t cp) {
  typename std::integral_constant<size_t, Out::EXPANSION>;
  typename std::integral_constant<size_t, Out::ASCII_BYTES>;
  { Out::ascii16(in, out, nul) } -> std::same_as<size_t>;
  { Out::put_code(byte, byte, out) } -> std::same_as<size_t>;
  { Out::put(cp, out) } -> std::same_as<size_t>;
};

// The decoders' fast run over the common characters: ASCII runs, and the
// two-byte codes that decode to one code point or, for the composites, to the
// letter and mark of their row. Illegal input, a lead byte at the end of the
// input, NUL in the one-shot call and too little room are left to the full
// step.
constexpr bool composites_are_pairs() {
  for (const comp_row &row : hk::COMPOSITES)
    if (row.count != 2) return false;
  return true;
}

// Once the steps reach `until`, the vector form from p as far as it goes,
// and where the steps after it hand back; false when the run is over.
// Without Vector, the steps alone to in_stop.
template <class Out, bool Vector>
[[gnu::always_inline]] inline bool vector_part(const unsigned char *&p, unsigned char *&o, size_t &ascii,
                                               const unsigned char *in_end, unsigned char *out_end,
                                               const unsigned char *in_stop, bool nul_stops, simd::Retry &retry,
                                               const unsigned char *&until) {
  if constexpr (!Vector) {
    return p < in_stop;
  } else {
    if (p < until) [[likely]]
      return true;
    if (p >= in_stop) return false;
    const simd::Progress r =
        Out::vector(p, static_cast<size_t>(in_end - p), o, static_cast<size_t>(out_end - o), nul_stops);
    retry.stopped(p + r.read, r.read);
    p += r.read;
    o += r.written;
    ascii += 2 * r.chars - r.read;  // every other character is two bytes
    until = retry.until(p, in_stop);
    return p < in_stop;
  }
}

template <RunOutput Out, class Policy, bool Vector>
[[gnu::always_inline]] inline bool decode_run_as(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                                 size_t *outbytesleft) {
  // A composite code's two bytes become two code points, within EXPANSION.
  static_assert(composites_are_pairs());
  const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
  const auto *const start = p;
  const auto *const in_end = p + *inbytesleft;
  auto *o = reinterpret_cast<unsigned char *>(*outbuf);
  const bool nul_stops = st->via_iconvstr != 0;
  // A character of k input bytes writes at most EXPANSION * k, so characters
  // that start before in_stop need no room checks.
  const size_t room_chars = *outbytesleft / Out::EXPANSION;
  const size_t span = room_chars > 1 ? room_chars - 1 : 0;
  const auto *const in_stop = p + (*inbytesleft < span ? *inbytesleft : span);
  size_t ascii = 0;  // every other character read is two bytes
  // The vector form takes what it can; the steps below take what it leaves.
  unsigned char *const out_end = o + *outbytesleft;
  simd::Retry retry;
  // Where the steps below hand back to the vector form.
  const unsigned char *until = p;
  for (;;) {
    if (!vector_part<Out, Vector>(p, o, ascii, in_end, out_end, in_stop, nul_stops, retry, until)) break;
    const unsigned lead = *p;
    if (lead < 0x80) {
      // The run's next sixteen bytes in one go; those up to the first that
      // is not ASCII (or is NUL when NUL stops) count. Sixteen input bytes
      // before in_stop leave room for all sixteen written.
      if (in_stop - p >= 16) {
        const size_t n = Out::ascii16(p, o, nul_stops);
        if (n == 0) break;  // NUL in the one-shot call
        p += n;
        ascii += n;
        o += n * Out::ASCII_BYTES;
        continue;
      }
      if (lead == 0 && nul_stops) break;  // NUL in the one-shot call
      o += Out::put(lead, o);
      ++p;
      ++ascii;
      continue;
    }
    if (in_end - p < 2) break;
    const unsigned trail = p[1];
    // 0 for a lead 0x80 or 0xFF, a byte that is no trail, a code the table
    // lacks, a placeholder and a composite.
    size_t n = Out::put_code(lead, trail, o);
    if (n == 0) [[unlikely]] {
      const uint32_t pinc = enc::big5hk::composite_private_inc(lead << 8 | trail);
      const comp_row *row = pinc != 0 ? hk::composite_row(pinc) : nullptr;
      if (row == nullptr) break;
      for (size_t k = 0; k < row->count; ++k) n += Out::put(row->code_points[k], o + n);
    }
    o += n;
    p += 2;
  }
  if (p == start) return false;
  if constexpr (Policy::reports) report::of(st)->call.chars += ascii + (static_cast<size_t>(p - start) - ascii) / 2;
  *inbytesleft -= static_cast<size_t>(p - start);
  *outbytesleft -= static_cast<size_t>(o - reinterpret_cast<unsigned char *>(*outbuf));
  *inbuf = const_cast<char *>(reinterpret_cast<const char *>(p));
  *outbuf = reinterpret_cast<char *>(o);
  return true;
}

// The run in the form this process uses, chosen once per call: without the
// vector form, the steps' loop has nothing of it.
template <class Out, class Policy = engine::PairDefaults>
[[gnu::always_inline]] inline bool decode_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                              size_t *outbytesleft) {
  if constexpr (simd::has_vector<Out>)
    if (simd::vector_runs()) return decode_run_as<Out, Policy, true>(st, inbuf, inbytesleft, outbuf, outbytesleft);
  return decode_run_as<Out, Policy, false>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

// An `Out` that writes code points as four-byte words, most significant byte
// first or in host order.
template <bool BigEndian>
struct WordOut {
  static constexpr size_t EXPANSION = 4;
  static constexpr size_t ASCII_BYTES = 4;
  // Sixteen bytes widened to sixteen words.
  static size_t ascii16(const unsigned char *in, unsigned char *out, bool nul_stops) {
    return simd::ascii::widen16<BigEndian>(in, out, nul_stops);
  }
  static simd::Progress vector(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
    return simd::big5_to_utf32<BigEndian>(in, n, out, room, nul_stops);
  }
  static size_t put_code(unsigned lead, unsigned trail, unsigned char *out) {
    const uint32_t cp = big5hk_decode_lookup(lead, trail);
    return cp != 0 ? put(cp, out) : 0;
  }
  static size_t put(uint32_t cp, unsigned char *out) {
    const uint32_t word = BigEndian ? __builtin_bswap32(cp) : cp;
    memcpy(out, &word, 4);
    return 4;
  }
};

// The binding of a pair out of Big5-HKSCS-2008 with this fast run. Nothing
// the run converts is illegal or non-identical: it has no events and no stops.
template <sides::ConstantTo ToSide, RunOutput Out>
struct Decoder : pair::Decomposing<enc::big5hk::inc_to_code_point> {
  using From = sides::FromBig5Hk;
  using To = ToSide;
  static constexpr bool has_fast_run = true;
  template <class Policy>
  static bool fast_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    // The web's readings of codes the run knows are the full step's.
    if (st->flags & PROFILE_WEB_READINGS) [[unlikely]]
      return false;
    return decode_run<Out, Policy>(st, inbuf, inbytesleft, outbuf, outbytesleft);
  }
};

}  // namespace decoding

#endif
