// What a module tells its host about a conversion beyond the standard
// interface: what became of each character, and what the conversion is. The
// records are plain C layout; host/hkiconv.h states them again for callers
// who never see this header, and a test ties the two. The engine keeps them
// in the module's allocation behind the state, on the paths that already
// handle illegal and non-identical characters.
#ifndef GENERIC_ICONV_REPORT_H
#define GENERIC_ICONV_REPORT_H

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "generic_iconv/generic_iconv.h"

#ifdef __cplusplus
extern "C" {
#endif

// Private control requests, far from the standard codes ("HK" on top).
#define ICV_CTL_REPORT_CALL 0x484B0001
#define ICV_CTL_REPORT_STREAM 0x484B0002
#define ICV_CTL_DESCRIBE 0x484B0003
#define ICV_CTL_SET_PROFILE 0x484B0004  // int *: ICV_PROFILE_* bits
#define ICV_CTL_GET_PROFILE 0x484B0005

// The profiles as the requests name them: the state's PROFILE_* flags
// shifted down.
#define ICV_PROFILE_WEB (PROFILE_WEB >> PROFILE_FLAGS_SHIFT)
#define ICV_PROFILE_WEB_READINGS (PROFILE_WEB_READINGS >> PROFILE_FLAGS_SHIFT)
#define ICV_PROFILE_EUDC (PROFILE_EUDC >> PROFILE_FLAGS_SHIFT)

// What a profile let through (the engine's allowed() kinds).
#define ICV_ALLOWED_WEB 1
#define ICV_ALLOWED_EUDC 2

#define ICV_REPORT_VERSION 2
#define ICV_DESCRIPTION_VERSION 1
#define ICV_SPOT_BYTES 8
#define ICV_NO_CODE_POINT 0xFFFFFFFFu

#define ICV_TRANSLIT_UNKNOWN 0
#define ICV_TRANSLIT_LOADED 1
#define ICV_TRANSLIT_MISSING 2
#define ICV_TRANSLIT_UNUSABLE 3

// One character: where it was in the input, where what it became starts in
// the output (bytes, from the call's or the stream's start), what it was.
typedef struct icv_spot {
  uint64_t in_offset;
  uint64_t out_offset;
  uint32_t code_point;  // ICV_NO_CODE_POINT for illegal input
  uint32_t len;         // its input bytes
  unsigned char bytes[ICV_SPOT_BYTES];
} icv_spot;

typedef struct icv_report {
  uint32_t size;
  uint32_t version;
  uint32_t complete;
  int32_t stop_errno;
  uint64_t in_bytes;
  uint64_t out_bytes;
  uint64_t nonid_bytes;
  uint64_t chars;
  uint64_t lacking;
  uint64_t lacking_replaced;
  uint64_t lacking_transliterated;
  uint64_t lacking_discarded;
  uint64_t lacking_hex;
  uint64_t illegal;
  uint64_t illegal_replaced;
  uint64_t illegal_discarded;
  uint64_t illegal_hex;
  icv_spot first_lacking;
  icv_spot first_illegal;
  icv_spot stop;
  // Version 2: what the profiles let through.
  uint64_t web;
  uint64_t eudc;
  icv_spot first_web;
  icv_spot first_eudc;
} icv_report;

typedef struct icv_description {
  uint32_t size;
  uint32_t version;
  uint32_t complete;
  int32_t translit;
  const char *from;
  const char *to;
  uint32_t from_unit;
  uint32_t to_unit;
  uint32_t encodes;
  uint32_t profile;  // ICV_PROFILE_* bits
  const char *translit_path;
  const char *translit_error;
} icv_description;

// What a pair module allocates for one conversion: the state first, so that
// the handle is the state's address and the engine finds the rest from it.
typedef struct icv_module_state {
  iconv_state st;
  icv_report call;      // the call so far; offsets from call_in and call_out
  icv_report stream;    // the calls before it since open or the stream's restart
  const char *call_in;  // the call's *inbuf and *outbuf as it got them
  const char *call_out;
  int32_t stream_ended;  // a reset ended the stream: the next call with input starts a new one
  int64_t run_adjust;    // a fast run's count of what its output does not show (modules/encoding.h)
  int32_t call_events;   // the call met an illegal or non-identical character (its counts are not all zero)
  uint32_t from_unit;
  uint32_t to_unit;
  uint32_t encodes;
  const char *from_name;
  const char *to_name;
} icv_module_state;

#ifdef __cplusplus
}

#include <type_traits>
static_assert(std::is_standard_layout_v<icv_report> && std::is_trivial_v<icv_report>);
static_assert(std::is_standard_layout_v<icv_description> && std::is_trivial_v<icv_description>);
static_assert(std::is_standard_layout_v<icv_module_state> && offsetof(icv_module_state, st) == 0);
static_assert(sizeof(icv_spot) == 32 && sizeof(icv_report) == 16 + 15 * 8 + 5 * 32);
// Version 1's record ends where the profiles' counts begin: callers built
// against it still get its part.
#define ICV_REPORT_V1_SIZE offsetof(icv_report, web)
static_assert(ICV_REPORT_V1_SIZE == 16 + 13 * 8 + 3 * 32);
#if defined(__LP64__)
static_assert(sizeof(icv_description) == 64 && offsetof(icv_description, translit_path) == 48);
#endif

namespace report {

// What became of an illegal or non-identical character.
enum class Fate : uint8_t { replaced, transliterated, discarded, hex };

inline icv_module_state *of(iconv_state *st) { return reinterpret_cast<icv_module_state *>(st); }

inline void fill(icv_spot *s, uint64_t in_offset, uint64_t out_offset, uint32_t cp, const char *src, size_t len) {
  s->in_offset = in_offset;
  s->out_offset = out_offset;
  s->code_point = cp;
  s->len = static_cast<uint32_t>(len);
  memset(s->bytes, 0, sizeof s->bytes);
  memcpy(s->bytes, src, len < sizeof s->bytes ? len : sizeof s->bytes);
}

// A character without a code at `at` in the input, what it became written
// from `out_at`.
[[gnu::cold, gnu::noinline]] inline void lacking(icv_module_state *m, const char *at, const char *out_at, uint32_t cp,
                                                 size_t len, Fate fate) {
  icv_report &r = m->call;
  m->call_events = 1;
  // nonid_count's figure, kept here too so that a call that fails has it.
  r.nonid_bytes += len;
  if (r.lacking++ == 0) fill(&r.first_lacking, uint64_t(at - m->call_in), uint64_t(out_at - m->call_out), cp, at, len);
  uint64_t *const by_fate[] = {&r.lacking_replaced, &r.lacking_transliterated, &r.lacking_discarded, &r.lacking_hex};
  ++*by_fate[static_cast<int>(fate)];
}

[[gnu::cold, gnu::noinline]] inline void illegal(icv_module_state *m, const char *at, const char *out_at, size_t len,
                                                 Fate fate) {
  icv_report &r = m->call;
  m->call_events = 1;
  if (r.illegal++ == 0)
    fill(&r.first_illegal, uint64_t(at - m->call_in), uint64_t(out_at - m->call_out), ICV_NO_CODE_POINT, at, len);
  // An illegal sequence is never transliterated.
  uint64_t *const by_fate[] = {&r.illegal_replaced, &r.illegal_replaced, &r.illegal_discarded, &r.illegal_hex};
  ++*by_fate[static_cast<int>(fate)];
}

// A character a profile let through (kind ICV_ALLOWED_*).
[[gnu::cold, gnu::noinline]] inline void allowed(icv_module_state *m, int kind, const char *at, const char *out_at,
                                                 uint32_t cp, size_t len) {
  icv_report &r = m->call;
  m->call_events = 1;
  const bool web = kind == ICV_ALLOWED_WEB;
  if ((web ? r.web++ : r.eudc++) == 0)
    fill(web ? &r.first_web : &r.first_eudc, uint64_t(at - m->call_in), uint64_t(out_at - m->call_out), cp, at, len);
}

// What the call stops before: an illegal sequence (cp ICV_NO_CODE_POINT),
// or a character without a code under ICV_NON_ID_STOP.
[[gnu::cold, gnu::noinline]] inline void stop(icv_module_state *m, const char *at, const char *out_at, size_t len,
                                              uint32_t cp) {
  fill(&m->call.stop, uint64_t(at - m->call_in), uint64_t(out_at - m->call_out), cp, at, len);
}

// The call starts: its counts from zero (the event counts only where the
// last call had events), and a new stream after a reset.
inline void begin(icv_module_state *m, char **inbuf, char **outbuf) {
  const bool has_input = inbuf != nullptr && *inbuf != nullptr;
  if (has_input && m->stream_ended) [[unlikely]] {
    memset(&m->stream, 0, sizeof m->stream);
    m->stream_ended = 0;
  }
  if (m->call_events) [[unlikely]] {
    memset(&m->call, 0, offsetof(icv_report, first_lacking));
    m->call.web = 0;
    m->call.eudc = 0;
    m->call_events = 0;
  }
  m->call.chars = 0;
  m->call_in = has_input ? *inbuf : nullptr;
  m->call_out = outbuf != nullptr ? *outbuf : nullptr;
}

inline void shifted(icv_spot *to, const icv_spot &from, uint64_t in_base, uint64_t out_base) {
  *to = from;
  to->in_offset += in_base;
  to->out_offset += out_base;
}

// What the call's events add to the stream (its spots taken while the stream's
// offsets still stand where the call began).
inline void add_events(icv_report &s, const icv_report &c) {
  if (s.lacking == 0 && c.lacking != 0) shifted(&s.first_lacking, c.first_lacking, s.in_bytes, s.out_bytes);
  if (s.illegal == 0 && c.illegal != 0) shifted(&s.first_illegal, c.first_illegal, s.in_bytes, s.out_bytes);
  if (s.web == 0 && c.web != 0) shifted(&s.first_web, c.first_web, s.in_bytes, s.out_bytes);
  if (s.eudc == 0 && c.eudc != 0) shifted(&s.first_eudc, c.first_eudc, s.in_bytes, s.out_bytes);
  s.web += c.web;
  s.eudc += c.eudc;
  s.nonid_bytes += c.nonid_bytes;
  s.lacking += c.lacking;
  s.lacking_replaced += c.lacking_replaced;
  s.lacking_transliterated += c.lacking_transliterated;
  s.lacking_discarded += c.lacking_discarded;
  s.lacking_hex += c.lacking_hex;
  s.illegal += c.illegal;
  s.illegal_replaced += c.illegal_replaced;
  s.illegal_discarded += c.illegal_discarded;
  s.illegal_hex += c.illegal_hex;
}

// The call ends with result r (errno as the call leaves it, untouched here):
// its totals, and the stream's.
inline void end(icv_module_state *m, char **inbuf, char **outbuf, size_t r) {
  const int err = r == static_cast<size_t>(-1) ? errno : 0;
  icv_report &c = m->call;
  icv_report &s = m->stream;
  c.in_bytes = m->call_in != nullptr ? uint64_t(*inbuf - m->call_in) : 0;
  c.out_bytes = m->call_out != nullptr ? uint64_t(*outbuf - m->call_out) : 0;
  c.stop_errno = err;
  if (err == EILSEQ) {
    m->call_events = 1;
    shifted(&s.stop, c.stop, s.in_bytes, s.out_bytes);
  }
  if (m->call_events) [[unlikely]]
    add_events(s, c);
  s.in_bytes += c.in_bytes;
  s.out_bytes += c.out_bytes;
  s.chars += c.chars;
  s.stop_errno = err;
  if (m->call_in == nullptr) m->stream_ended = 1;
}

}  // namespace report

#endif

#endif
