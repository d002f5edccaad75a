// UTF-8 character functions (RFC 3629: U+0000..U+10FFFF, shortest forms,
// no surrogates). Inline so that a pair module can compile them into its own
// conversion loop, and hkconv into its steps beside the C library's iconv;
// other code reaches them through utf8_desc.
//
// Pieces for a pair's fast run, all without a state:
//   decode_char(p, avail)     one character: {cp, len > 0}, an illegal
//                             sequence {0, -bytes}, or a valid prefix cut by
//                             the end of the input {0, 0};
//   encode_char(cp, out)      the shortest form of a scalar value, 1 to 4
//                             bytes (room for encoded_len(cp) bytes needed);
//   copy_ascii(in, out, n, nul_stops) / ascii_len(in, n, nul_stops)
//                             the leading run of bytes below 0x80 (with
//                             nul_stops, also stopping at 0), copied or only
//                             counted; returns its length.
// A fast run reading UTF-8 must leave the first character of a stream to
// read_utf8_char while bom_pending() holds: that read drops a leading
// byte-order mark (unless the flag ICV_NO_BOM says the input has none) and
// marks the stream started, and the engine's next step
// snapshots the mark, so a later roll-back cannot reopen the start.
#ifndef ENCODINGS_UTF8_H
#define ENCODINGS_UTF8_H

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "encodings/ucs_common.h"

extern "C" {
ICV_EXPORT extern const encoding_desc utf8_desc;
}

namespace enc::utf8 {

inline constexpr uint32_t MAX_SCALAR = 0x10FFFF;
inline constexpr uint32_t SURROGATE_FIRST = 0xD800;
inline constexpr uint32_t SURROGATE_COUNT = 0x800;
inline constexpr uint32_t BOM = 0xFEFF;
inline constexpr size_t BOM_LEN = 3;

// Code points with a UTF-8 form: U+0000..U+10FFFF without the surrogates.
inline constexpr bool is_scalar(uint32_t cp) { return cp <= MAX_SCALAR && cp - SURROGATE_FIRST >= SURROGATE_COUNT; }

// A continuation byte is 10xxxxxx.
inline constexpr bool is_continuation(uint32_t b) { return (b & 0xC0) == 0x80; }

// ---- decoding ----

struct Decoded {
  uint32_t cp;  // the code point when len > 0
  int len;      // > 0 character of len bytes; < 0 illegal sequence of -len bytes; 0 cut by the end of the input
};

// What a lead byte asks of the next one: the sequence length (0 for a byte
// that never leads) and the range lo..lo+span of the second byte. The range
// also excludes overlong forms (E0, F0), surrogates (ED) and values above
// U+10FFFF (F4), so those fail at the second byte, as their maximal subpart is
// the lead alone.
struct Lead {
  uint8_t len, lo, span;
};

constexpr std::array<Lead, 256> make_leads() {
  std::array<Lead, 256> t{};
  for (int b = 0xC2; b <= 0xDF; ++b) t[b] = {2, 0x80, 0x3F};
  for (int b = 0xE0; b <= 0xEF; ++b) t[b] = {3, 0x80, 0x3F};
  for (int b = 0xF0; b <= 0xF4; ++b) t[b] = {4, 0x80, 0x3F};
  t[0xE0] = {3, 0xA0, 0x1F};
  t[0xED] = {3, 0x80, 0x1F};
  t[0xF0] = {4, 0x90, 0x2F};
  t[0xF4] = {4, 0x80, 0x0F};
  return t;
}

inline constexpr std::array<Lead, 256> LEADS = make_leads();

// decode_char past its common cases: b0 is a byte above 0x7F, lead its entry.
inline Decoded decode_other(const unsigned char *p, size_t avail, uint32_t b0, Lead lead) {
  if (lead.len == 0) return {0, -1};
  if (avail < 2) return {0, 0};
  const uint32_t b1 = p[1];
  if (b1 - lead.lo > lead.span) return {0, -1};
  if (lead.len == 2) return {(b0 & 0x1F) << 6 | (b1 & 0x3F), 2};
  if (avail < 3) return {0, 0};
  const uint32_t b2 = p[2];
  if (!is_continuation(b2)) return {0, -2};
  if (lead.len == 3) return {(b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F), 3};
  if (avail < 4) return {0, 0};
  const uint32_t b3 = p[3];
  if (!is_continuation(b3)) return {0, -3};
  return {(b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F), 4};
}

// Illegal sequences are Unicode's maximal subparts: a lead byte with fewer
// valid continuation bytes than it needs covers itself and the valid ones that
// follow; any other bad byte stands alone. avail is at least 1.
// Inlined always: it is the fast runs' inner step.
[[gnu::always_inline]] inline Decoded decode_char(const unsigned char *p, size_t avail) {
  const uint32_t b0 = p[0];
  if (b0 < 0x80) [[likely]]
    return {b0, 1};
  const Lead lead = LEADS[b0];
  // The common cases in one test each: a whole three-byte character (most of
  // CJK text), a whole two-byte one.
  if (lead.len == 3 && avail >= 3) {
    const uint32_t b1 = p[1], b2 = p[2];
    if (b1 - lead.lo <= lead.span && is_continuation(b2)) [[likely]]
      return {(b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F), 3};
  } else if (lead.len == 2 && avail >= 2 && is_continuation(p[1])) {
    return {(b0 & 0x1F) << 6 | (p[1] & 0x3Fu), 2};
  }
  return decode_other(p, avail, b0, lead);
}

// decode_char, but also reading a surrogate's three-byte form (ED A0..BF xx)
// as its value, as a host's "surrogatepass" reads it: the length, or 0 where p
// begins no character (illegal, or cut by the end of the input).
inline size_t decode_passing_surrogates(const unsigned char *p, size_t avail, uint32_t *cp) {
  if (p[0] == 0xED && avail >= 3 && p[1] >= 0xA0 && p[1] <= 0xBF && is_continuation(p[2])) {
    *cp = 0xD000 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    return 3;
  }
  const Decoded d = decode_char(p, avail);
  if (d.len <= 0) return 0;
  *cp = d.cp;
  return static_cast<size_t>(d.len);
}

// Length of an incomplete sequence at the end of [b, b+n), which a host
// carries to its next call: a lead byte from C2 up with fewer continuation
// bytes after it than it needs (a byte above F4 counts as a three-byte lead).
inline size_t cut_tail(const unsigned char *b, size_t n) {
  for (size_t k = 1; k <= 3 && k <= n; ++k) {
    const unsigned char c = b[n - k];
    if (is_continuation(c)) continue;
    const size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    return c >= 0xC2 && need > k ? k : 0;
  }
  return 0;
}

// ---- encoding ----

// The longest form: four bytes, for U+10000 and above.
inline constexpr size_t MAX_CHAR_LEN = 4;

inline constexpr size_t encoded_len(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// The shortest form of a scalar value; returns its length.
inline size_t encode_char(uint32_t cp, unsigned char *out) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
  out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// ---- ASCII runs ----

// Length of the leading run of bytes below 0x80 (and not 0 with nul_stops);
// with out non-null the run is also copied there. Nothing past the run is
// written, so out needs room only for what the run turns out to be (at most n).
// Eight bytes at a time: a high bit, or (with nul_stops) a zero byte, ends
// the word. This is the scalar form; simd/ascii.h has the processor's.
inline size_t ascii_run(const unsigned char *in, unsigned char *out, size_t n, bool nul_stops) {
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    memcpy(&w, in + i, 8);
    uint64_t stop = w & 0x8080808080808080u;
    if (nul_stops) stop |= (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
    if (stop != 0) break;
    if (out) memcpy(out + i, &w, 8);
  }
  for (; i < n; ++i) {
    const unsigned char b = in[i];
    if (b >= 0x80 || (nul_stops && b == 0)) break;
    if (out) out[i] = b;
  }
  return i;
}

inline size_t copy_ascii(const unsigned char *in, unsigned char *out, size_t n, bool nul_stops) {
  return ascii_run(in, out, n, nul_stops);
}

inline size_t ascii_len(const unsigned char *in, size_t n, bool nul_stops) {
  return ascii_run(in, nullptr, n, nul_stops);
}

// ---- udata: one 32-bit word ----

// STARTED: a character has been read since the open or the last reset, so a
// byte-order mark is an ordinary character; SAVED_STARTED is its snapshot.
inline constexpr uint32_t STARTED = 0x1;
inline constexpr uint32_t SAVED_STARTED = 0x2;

// Allocates the word only when the pointer is null, so a caller may supply its own.
inline int init_utf8_udata(void **udata) {
  if (*udata == nullptr) {
    void *block = malloc(sizeof(uint32_t));
    if (block == nullptr) {
      errno = ENOMEM;
      return -1;
    }
    *udata = block;
  }
  *static_cast<uint32_t *>(*udata) = 0;
  return 1;
}

inline void save_utf8_udata(void *udata) {
  if (auto *word = static_cast<uint32_t *>(udata)) *word = (*word & STARTED) | (*word & STARTED) << 1;
}

inline void restore_utf8_udata(void *udata) {
  if (auto *word = static_cast<uint32_t *>(udata)) *word = (*word & SAVED_STARTED) | (*word & SAVED_STARTED) >> 1;
}

// True while the next character read is the first of the stream. A state
// without udata has no stream start to remember: every character counts as
// inside the stream, so U+FEFF is always read as a character there.
inline bool bom_pending(const void *udata) {
  const auto *word = static_cast<const uint32_t *>(udata);
  return word != nullptr && !(*word & STARTED);
}

// ---- descriptor slots ----

inline int read_utf8_char(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
  ICV_REQUIRE(st != nullptr && inbuf != nullptr && inbytesleft != 0, contract::UTF8_READ_ARGS);
  const Decoded d = decode_char(reinterpret_cast<const unsigned char *>(inbuf), inbytesleft);
  if (d.len == 0) {
    // Cut by the end of the input: nothing is read, and the stream has not started.
    st->_errno = EINVAL;
    return 0;
  }
  if (bom_pending(st->from_enc_udata)) [[unlikely]] {
    // Any first character, legal or not, starts the stream. Under ICV_NO_BOM
    // another converter has read the stream's start: U+FEFF is text here.
    *static_cast<uint32_t *>(st->from_enc_udata) |= STARTED;
    if (d.len > 0 && d.cp == BOM && !(st->flags & ICV_NO_BOM)) {
      *inc = INC_NONE;
      return static_cast<int>(BOM_LEN);
    }
  }
  if (d.len < 0) [[unlikely]] {
    st->_errno = EILSEQ;
    return -d.len;
  }
  *inc = d.cp;
  return d.len;
}

// Writes the shortest form. An inc that is no scalar value (a surrogate, above
// U+10FFFF, a private composite inc the pair did not expand) has no UTF-8
// form: the writer refuses it with EILSEQ and writes nothing, so the call
// stops at that character rather than emit ill-formed or substituted bytes.
inline int output_utf8_char(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft) {
  if (inc < 0x80 && outbytesleft != 0) [[likely]] {
    *outbuf = static_cast<char>(inc);
    return 1;
  }
  if (!is_scalar(inc)) [[unlikely]] {
    st->_errno = EILSEQ;
    return 0;
  }
  const size_t n = encoded_len(inc);
  if (outbytesleft < n) {
    st->_errno = E2BIG;
    return 0;
  }
  return static_cast<int>(encode_char(inc, reinterpret_cast<unsigned char *>(outbuf)));
}

// The identity, as for UCS-4, but only for what output_utf8_char can write;
// the private composite incs pass through for a pair that expands them. The
// length may exceed one value (a transliteration is converted one value per
// call), and one value is converted.
inline int ucs4_to_utf8_inc(uint32_t *incs, const uint32_t *ucs4, size_t ucs4_len) {
  ICV_REQUIRE(ucs4_len >= sizeof(unsigned), contract::UTF8_UCS4_AT_LEAST_ONE_VALUE);
  const uint32_t cp = ucs4[0];
  if (!is_scalar(cp) && !(cp >= INC_PRIVATE_BASE && cp != INC_NONE)) return 0;
  incs[0] = cp;
  return sizeof(uint32_t);
}

}  // namespace enc::utf8

#endif
