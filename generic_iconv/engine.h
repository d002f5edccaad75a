// The conversion engine, written once over two side policies so that a pair
// module can instantiate it with its constant descriptors (every slot call
// inlined) while _generic_iconv instantiates it over the state's descriptors.
// Both instantiations behave identically.
//
// Words used throughout:
//   inc            an encoding's internal code of one character, a 32-bit
//                  number: the code point for the Unicode encodings, the
//                  bytes most significant first for Big5. 0 is NUL
//                  everywhere; INC_NONE from a reader is "bytes, no character".
//   pinc           a private inc (INC_PRIVATE_BASE and up) that stands for a
//                  composite sequence of code points between the two sides.
//   udata          an encoding's per-conversion data, one malloc block in the
//                  state, with a roll-back point (save_udata/restore_udata).
//   non-identical  a legal character that the to-side lacks; it is replaced
//                  (default "?"), discarded, shown as NI-- hex or
//                  transliterated, and counted in nonid_count.
//   illegal        input that is no character of the from-side (or has no
//                  code point); it stops the call (EILSEQ) unless an
//                  ILLEGAL_* flag discards or replaces it.
//   batch          the incs one input character became, written all or nothing.
#ifndef GENERIC_ICONV_ENGINE_H
#define GENERIC_ICONV_ENGINE_H

#include <errno.h>
#include <string.h>

#include "generic_iconv/contract.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/replacement.h"
#include "generic_iconv/report.h"

namespace engine {

constexpr int RESTORE_FLAGS = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;

// The step's work area. Replacements are built from its start; 128 incs hold
// the longest hex replacement (21 bytes shown), the extra four hold composite
// code points written in the same batch.
constexpr size_t AREA_INCS = 128;
constexpr size_t AREA_SLACK = 4;
constexpr size_t MAX_HEX_BYTES = AREA_INCS / 6;
constexpr size_t TRANSLIT_MAX_BYTES = 32;
constexpr size_t TRANSLIT_MAX_INCS = TRANSLIT_MAX_BYTES / sizeof(uint32_t);

// What a pair's note() hears, once per character the call converts.
enum class Event {
  illegal_dropped,   // ILLEGAL_DISCARD dropped an illegal character
  illegal_replaced,  // "?" or an IL-- string took an illegal character's place
  non_identical,     // a non-identical character was converted (nonid_count grew)
};

// A side's udata hooks through its descriptor in the state, over the side's
// own udata member.
template <const encoding_desc *iconv_state::*Enc, void *iconv_state::*Udata>
struct DynUdataHooks {
  static void save(iconv_state *st) {
    if ((st->*Enc)->save_udata) (st->*Enc)->save_udata(st->*Udata);
  }
  static void restore(iconv_state *st) {
    if ((st->*Enc)->restore_udata) (st->*Enc)->restore_udata(st->*Udata);
  }
  static void init(iconv_state *st) {
    if ((st->*Enc)->init_udata) (st->*Enc)->init_udata(&(st->*Udata));
  }
};

// From-side and to-side policies over the state's descriptors.
struct DynFrom : DynUdataHooks<&iconv_state::from_enc, &iconv_state::from_enc_udata> {
  static const encoding_desc *d(const iconv_state *st) { return st->from_enc; }
  static int read(iconv_state *st, const char *p, size_t n, uint32_t *inc) {
    return (st->from_wchar ? st->from_enc->read_wchar : st->from_enc->read_char)(st, p, n, inc);
  }
  static int inc_to_ucs4(const iconv_state *st, uint32_t *u, size_t *ulen, uint32_t inc) {
    return st->from_enc->inc_to_ucs4(u, ulen, inc);
  }
  static int hex_value(const iconv_state *st, uint32_t inc) { return st->from_enc->ascii_hex_to_int(inc); }
  static const uint32_t *illegal_prefix(const iconv_state *st) { return st->from_enc->illegal_prefix; }
  static const uint32_t *non_id_prefix(const iconv_state *st) { return st->from_enc->non_id_prefix; }
};

struct DynTo : DynUdataHooks<&iconv_state::to_enc, &iconv_state::to_enc_udata> {
  static int output(iconv_state *st, uint32_t inc, char *o, size_t n) {
    return (st->to_wchar ? st->to_enc->output_wchar : st->to_enc->output_char)(st, inc, o, n);
  }
  static int ucs4_to_inc(const iconv_state *st, uint32_t *incs, const uint32_t *u, size_t ulen) {
    return st->to_enc->ucs4_to_inc(incs, u, ulen);
  }
  static bool has_output_reset(const iconv_state *st) { return st->to_enc->output_reset != nullptr; }
  static int output_reset(iconv_state *st, char *o, size_t n) { return st->to_enc->output_reset(st, o, n); }
  static const uint32_t *non_id_chars(const iconv_state *st) { return st->to_enc->non_id_chars; }
  static size_t non_id_chars_len(const iconv_state *st) { return st->to_enc->non_id_chars_len; }
};

// What a pair policy has unless it says otherwise.
struct PairDefaults {
  // A non-identical character that no NON_ID_* flag takes care of ends the
  // call with EILSEQ before it is consumed, in place of the replacement "?".
  static constexpr bool non_id_stops = false;
  // Hears each converted character that was illegal or non-identical.
  static void note(iconv_state *, Event) {}
  // Whether the state is a module's (icv_module_state), whose report the
  // engine keeps.
  static constexpr bool reports = false;
  // Whether a character read and converted plainly came through an
  // encoding's profile: its ICV_ALLOWED_* kind and code point, else 0.
  static int allowed(const iconv_state *, uint32_t, uint32_t *) { return 0; }
};

// A pair policy that keeps the module's report.
template <class P>
struct Reporting : P {
  static constexpr bool reports = true;
};

// Which pair-level features a state uses.
struct DynPair : PairDefaults {
  static bool same_desc(const iconv_state *st) { return st->from_enc == st->to_enc; }
  static bool composing(const iconv_state *st) { return st->comp_tab != nullptr && st->decompose == 0; }
  static bool decomposing(const iconv_state *st) { return st->comp_tab != nullptr && st->decompose == 1; }
  static inc_to_inc_fn_t inc_to_inc(const iconv_state *st) { return st->inc_to_inc; }
  static const comp_row *comp_tab(const iconv_state *st) { return st->comp_tab; }
  static size_t comp_tab_len(const iconv_state *st) { return st->comp_tab_len; }
  // Cheap test whether a fresh code point can begin any row.
  static bool may_start(const iconv_state *st, uint32_t cp) {
    for (size_t i = 0; i < st->comp_tab_len; ++i)
      if (st->comp_tab[i].count >= 1 && st->comp_tab[i].code_points[0] == cp) return true;
    return false;
  }
  static constexpr bool has_fast_run = false;
  template <class Policy>
  static bool fast_run(iconv_state *, char **, size_t *, char **, size_t *) {
    return false;
  }
};

// Whether a pair policy listens to events (fast runs leave such pairs to the full step or call note themselves).
template <class P>
constexpr bool has_notes = &P::note != &PairDefaults::note;

// The library's transliteration of a character the to-side lacks (its code
// points u, ulen bytes), converted into at most TRANSLIT_MAX_INCS to-side incs
// in area; false without a library, when it declines, or when its answer
// cannot be used, and then the default replacement goes out instead. The full
// step and a pair's fast run both take it from here; the run has it inlined,
// the step calls it.
template <class T>
[[gnu::always_inline]] inline bool transliterate_inline(iconv_state *st, const uint32_t *u, size_t ulen, uint32_t *area,
                                                        size_t *area_len) {
  if (st->translit_fn == nullptr || ulen == 0) return false;
  uint32_t result[TRANSLIT_MAX_INCS] = {};
  size_t result_len = ~size_t{0};  // an answer that leaves it unset counts as a decline
  if (st->translit_fn(result, &result_len, u, ulen) == 0) return false;
  // The answer comes from outside: lengths the result area cannot hold are declines.
  if (result_len > TRANSLIT_MAX_BYTES || result_len % sizeof(uint32_t) != 0) return false;
  size_t pos = 0, rest = result_len, slot = 0;
  while (rest > 0) {
    const int bytes = T::ucs4_to_inc(st, &area[slot], &result[pos / sizeof(uint32_t)], rest);
    if (bytes < static_cast<int>(sizeof(uint32_t)) || static_cast<size_t>(bytes) > rest) return false;
    pos += static_cast<size_t>(bytes) & ~(sizeof(uint32_t) - 1);
    rest -= static_cast<size_t>(bytes);
    ++slot;
  }
  *area_len = slot;
  return true;
}

// What a character without a code becomes under the flags: discarded (no
// incs), a hex string (which the caller builds from the input bytes), the
// library's answer in area, or the default replacement (which the caller
// writes); stop when the pair stops at it. The full step and a pair's fast
// run both decide here.
enum class Lacking { stop, discard, hex, transliterated, replacement };

template <class T, bool NonIdStops>
[[gnu::always_inline]] inline Lacking lacking_fate(iconv_state *st, const uint32_t *u, size_t ulen, uint32_t *area,
                                                   size_t *area_len) {
  const int flags = st->flags;
  if (NonIdStops || (flags & ICV_NON_ID_STOP)) {
    if (!(flags & (NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE))) return Lacking::stop;
  }
  if (flags & NON_ID_DISCARD) {
    *area_len = 0;
    return Lacking::discard;
  }
  if (flags & NON_ID_REPLACE_HEX) return Lacking::hex;
  // Transliteration without a library, or declined, is the replacement.
  if ((flags & NON_ID_TRANSLITERATE) && transliterate_inline<T>(st, u, ulen, area, area_len))
    return Lacking::transliterated;
  return Lacking::replacement;
}

template <class F, class T, class P>
struct Engine {
  // ---------------------------------------------------------------- the call

  // One read of the from-side: the inc, the reader's result and the error it left.
  struct Read {
    uint32_t inc;
    int result;
    int err;
  };

  // What composite matching gives the step.
  enum class Comp { Plain, Hold, FlushHeld };
  struct Composed {
    Comp kind;
    uint32_t inc;  // Plain: the character to pass on (a pinc for a completed row)
    size_t len;    // bytes the step consumes
    int err;       // Plain: the first read's error
    size_t chars;  // characters read in those bytes
  };

  // What one character becomes.
  struct Batch {
    size_t len = 0;          // incs in the area
    bool is_char = true;     // false for no batch at all (a byte-order mark, input held for a composite)
    bool has_event = false;  // what the pair hears once the batch is written
    Event event{};
    report::Fate fate{};              // for the report: what became of it
    uint32_t cp = ICV_NO_CODE_POINT;  // a non-identical character's code point
    size_t lead = 0;                  // incs before the character's own (held composite letters)
  };

  static size_t iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if constexpr (P::reports) {
      icv_module_state *const m = report::of(st);
      report::begin(m, inbuf, outbuf);
      const size_t r = call(st, inbuf, inbytesleft, outbuf, outbytesleft);
      report::end(m, inbuf, outbuf, r);
      return r;
    }
    return call(st, inbuf, inbytesleft, outbuf, outbytesleft);
  }

  static size_t call(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if (inbuf == nullptr || *inbuf == nullptr) return reset(st, outbuf, outbytesleft);
    st->nonid_count = 0;
    st->_errno = 0;
    if (*inbytesleft != 0 && *outbytesleft != 0) {
      const bool composing = P::composing(st);
      while (round(st, composing, inbuf, inbytesleft, outbuf, outbytesleft)) {
      }
    }
    if (st->_errno != 0) {
      F::restore(st);
      errno = st->_errno;
      return static_cast<size_t>(-1);
    }
    if (*inbytesleft != 0 && *outbytesleft == 0) {
      st->_errno = E2BIG;
      errno = E2BIG;
      return static_cast<size_t>(-1);
    }
    errno = 0;
    return st->nonid_count;
  }

  // One round of the conversion loop: a fast run, waiting hex characters, a
  // hex attempt, one step. False when the call ends.
  static bool round(iconv_state *st, bool composing, char **inbuf, size_t *inbytesleft, char **outbuf,
                    size_t *outbytesleft) {
    F::save(st);
    const bool restoring = (st->flags & RESTORE_FLAGS) != 0;
    // A pair may convert a run of plain characters in one go; it stops
    // before anything that needs the full step below.
    if constexpr (P::has_fast_run) {
      if (!restoring && st->hex_buf_len == 0 && st->comp_buf_len == 0 &&
          P::template fast_run<P>(st, inbuf, inbytesleft, outbuf, outbytesleft)) {
        st->raw_bytes_len = 0;
        if (*inbytesleft == 0 || *outbytesleft == 0) return false;
      }
    }
    if (st->hex_buf_len != 0 && !restoring) [[unlikely]] {
      if (!write_waiting_hex(st, st->hex_buf_len, outbuf, outbytesleft)) return false;
      if (*outbytesleft == 0) return false;
    }
    // A hex attempt that fails at its first character hands that read on,
    // so the character is not read a second time.
    Read first{};
    bool has_first = false;
    if (restoring && !(composing && st->comp_buf_len != 0)) [[unlikely]] {
      const HexAttempt h = hex_attempt(st, inbuf, inbytesleft, outbuf, outbytesleft, &first);
      if (h == HexAttempt::CallEnd) return false;
      if (h == HexAttempt::StepDone) return *inbytesleft != 0 && *outbytesleft != 0;
      has_first = h == HexAttempt::HandBackRead;
    }
    if (!step(st, composing, has_first ? &first : nullptr, inbuf, inbytesleft, outbuf, outbytesleft)) return false;
    return *inbytesleft != 0 && *outbytesleft != 0;
  }

  // ---------------------------------------------------------------- one character

  // Reads one character (first, when the hex attempt has read it already) and
  // writes what it becomes; false when the call must end before consuming it.
  static bool step(iconv_state *st, bool composing, const Read *first, char **inbuf, size_t *inbytesleft, char **outbuf,
                   size_t *outbytesleft) {
    const char *const start = *inbuf;
    uint32_t held_before[4];
    const size_t held_before_len = st->comp_buf_len;
    Composed in{Comp::Plain, INC_NONE, 0, 0, 0};
    if (first != nullptr) st->_errno = first->err;
    if (composing) {
      memcpy(held_before, st->comp_buf, sizeof held_before);
      in = compose_read(st, start, *inbytesleft, first);
    } else {
      const Read r = first != nullptr ? *first : read(st, start, *inbytesleft);
      in = {Comp::Plain, r.inc, static_cast<size_t>(r.result), r.err, r.err == 0 && r.inc != INC_NONE};
    }
    uint32_t area[AREA_INCS + AREA_SLACK];
    area[0] = 0;  // an empty batch passes it unread; this tells the compiler so
    Batch batch{};
    bool ok;
    if (in.kind == Comp::FlushHeld) {
      batch.len = incs_to_incs(st, held_before, held_before_len, area);
      ok = true;
    } else {
      ok = make_batch(st, in, start, area, &batch);
    }
    const char *event_out = *outbuf;
    if (ok && batch.is_char) {
      output_incs(st, area, batch.len, outbuf, outbytesleft, batch.lead, batch.has_event ? &event_out : nullptr);
      ok = st->_errno == 0;
    }
    if (!ok) [[unlikely]] {
      if constexpr (P::reports) {
        if (st->_errno == EILSEQ) report::stop(report::of(st), start, *outbuf, in.len, batch.cp);
      }
      // A step that ends the call leaves held code points as they were.
      if (composing) {
        memcpy(st->comp_buf, held_before, sizeof held_before);
        st->comp_buf_len = held_before_len;
      }
      return false;
    }
    if (batch.has_event) P::note(st, batch.event);
    size_t consumed = in.len;
    if (in.err == EINVAL) {
      ICV_REQUIRE(st->via_iconvstr, contract::INCOMPLETE_ONE_SHOT);
      consumed = *inbytesleft;
    }
    if constexpr (P::reports) record(st, in, batch, start, event_out);
    if (batch.is_char) st->raw_bytes_len = 0;
    *inbuf += consumed;
    *inbytesleft -= consumed;
    return true;
  }

  // The report's part of a step that consumed its input.
  static void record(iconv_state *st, const Composed &in, const Batch &batch, const char *start, const char *out_at) {
    icv_module_state *const m = report::of(st);
    size_t chars = in.chars;
    if (batch.has_event) [[unlikely]] {
      if (batch.event == Event::non_identical) {
        report::lacking(m, start, out_at, batch.cp, in.len, batch.fate);
      } else {
        report::illegal(m, start, out_at, in.len, batch.fate);
        // A character read whole that has no code point is illegal, not a character.
        if (in.err == 0 && chars != 0) --chars;
      }
    } else if (in.kind == Comp::Plain && batch.is_char) {
      uint32_t cp = 0;
      if (const int kind = P::allowed(st, in.inc, &cp)) [[unlikely]]
        report::allowed(m, kind, start, out_at, cp, in.len);
    }
    m->call.chars += chars;
  }

  // Fills the area with the character's incs; false when the call must stop before it.
  static bool make_batch(iconv_state *st, const Composed &in, const char *start, uint32_t *area, Batch *batch) {
    // No batch, not even an empty one, for held input and for no character: raw_bytes stay too.
    if (in.kind == Comp::Hold || (in.err == 0 && in.inc == INC_NONE)) {
      batch->is_char = false;
      return true;
    }
    if (in.err != 0) [[unlikely]] {
      if (!(in.err == EILSEQ || (in.err == EINVAL && st->via_iconvstr))) return false;
      batch->has_event = true;
      return illegal_policy(st, start, in.len, true, area, batch);
    }
    if (in.inc == 0) [[unlikely]] {
      // NUL passes unconverted, except in the one-shot call, where it ends the
      // input unless ICONVSTR_SKIP_NUL drops it.
      if (st->via_iconvstr) return (st->flags & ICONVSTR_SKIP_NUL) != 0;
      area[0] = 0;
      batch->len = 1;
      return true;
    }
    if (P::same_desc(st)) [[unlikely]] {
      area[0] = in.inc;
      batch->len = 1;
      return true;
    }
    return convert(st, in.inc, start, in.len, area, batch);
  }

  // An ordinary character through the direct converter or UCS-4, with the
  // policies for what is illegal or non-identical.
  static bool convert(iconv_state *st, uint32_t inc, const char *start, size_t len, uint32_t *area, Batch *batch) {
    uint32_t u[8];
    u[0] = 0;
    size_t ulen = 0;
    bool lacking;
    if (inc_to_inc_fn_t direct = P::inc_to_inc(st)) [[unlikely]] {
      const int converted = direct(area, inc);
      if (converted == -1) {
        batch->has_event = true;
        return illegal_policy(st, start, len, false, area, batch);
      }
      lacking = converted == 0;
      if (lacking) F::inc_to_ucs4(st, u, &ulen, inc);
      else batch->len = 1;
    } else {
      if (F::inc_to_ucs4(st, u, &ulen, inc) <= 0) [[unlikely]] {
        batch->has_event = true;
        return illegal_policy(st, start, len, false, area, batch);
      }
      const int bytes = T::ucs4_to_inc(st, area, u, ulen);
      lacking = bytes <= 0;
      if (!lacking) [[likely]]
        batch->len = static_cast<size_t>(bytes) / sizeof(uint32_t);
    }
    if (!lacking) [[likely]]
      return true;
    batch->cp = u[0];  // also for the place a stop reports
    if (!non_identical_policy(st, start, len, u, ulen, area, batch)) return false;
    batch->event = Event::non_identical;
    batch->has_event = true;
    return true;
  }

  static Read read(iconv_state *st, const char *pos, size_t left) {
    Read r{INC_NONE, 0, 0};
    r.result = F::read(st, pos, left, &r.inc);
    r.err = st->_errno;
    return r;
  }

  // ---------------------------------------------------------------- composites

  // Reads the step's characters while they may form a composite; the first
  // read may have been made already (first).
  static Composed compose_read(iconv_state *st, const char *start, size_t left_at_start, const Read *first) {
    const size_t held = st->comp_buf_len;
    const char *pos = start;
    size_t left = left_at_start;
    uint32_t first_inc = INC_NONE;
    size_t first_len = 0;
    size_t pushed = 0;  // characters this step read into comp_buf
    for (bool is_first = true;; is_first = false) {
      const Read r = is_first && first != nullptr ? *first : read(st, pos, left);
      if (r.err != 0 || r.inc == INC_NONE) {
        if (is_first) return {Comp::Plain, r.inc, static_cast<size_t>(r.result > 0 ? r.result : 0), r.err, 0};
        // Hold what this step read; the character that stopped it is read again by the next step.
        st->_errno = 0;
        F::save(st);
        return {Comp::Hold, INC_NONE, left_at_start - left, 0, pushed};
      }
      // The common case: nothing held and no row starts here.
      if (is_first && held == 0 && P::comp_tab_len(st) != 0 && !P::may_start(st, r.inc))
        return {Comp::Plain, r.inc, static_cast<size_t>(r.result), 0, 1};
      pos += r.result;
      left -= static_cast<size_t>(r.result);
      if (is_first) {
        first_inc = r.inc;
        first_len = static_cast<size_t>(r.result);
      }
      st->comp_buf[st->comp_buf_len++] = r.inc;
      ++pushed;
      uint32_t pinc = 0;
      switch (compose_match(st, &pinc)) {
        case 1: return {Comp::Plain, pinc, left_at_start - left, 0, pushed};
        case -1:
          if (held > 0) return {Comp::FlushHeld, INC_NONE, 0, 0, 0};
          return {Comp::Plain, first_inc, first_len, 0, 1};
        default: break;
      }
      if (left == 0) {
        F::save(st);
        return {Comp::Hold, INC_NONE, left_at_start, 0, pushed};
      }
    }
  }

  // 1: a row is complete (*pinc set); -1: no row can match; 0: a longer row may.
  static int compose_match(iconv_state *st, uint32_t *pinc) {
    const size_t n = st->comp_buf_len;
    ICV_REQUIRE(n && P::comp_tab_len(st) && P::comp_tab(st), contract::COMPOSE_TABLE);
    for (size_t i = 0; i < P::comp_tab_len(st); ++i) {
      const comp_row &row = P::comp_tab(st)[i];
      // Rows longer than comp_buf could never be held; they take no part.
      if (row.count < n || row.count > 4 || memcmp(row.code_points, st->comp_buf, n * sizeof(uint32_t)) != 0) continue;
      if (row.count == n) {
        st->comp_buf_len = 0;
        *pinc = row.private_inc;
        return 1;
      }
      return 0;
    }
    st->comp_buf_len = 0;
    return -1;
  }

  // ---------------------------------------------------------------- policies

  // Illegal character: true with the area filled (*area_len incs), false for a stop.
  static bool illegal_policy(iconv_state *st, const char *src, size_t len, bool read_error, uint32_t *area,
                             Batch *batch) {
    const int flags = st->flags;
    if (flags & ILLEGAL_DISCARD) {
      st->_errno = 0;
      batch->len = 0;
      batch->event = Event::illegal_dropped;
      batch->fate = report::Fate::discarded;
      return true;
    }
    if (!(flags & (ILLEGAL_REPLACE_CHARS | ILLEGAL_REPLACE_HEX))) {
      if (!read_error) st->_errno = EILSEQ;
      return false;
    }
    // Held composite code points came before this character: they go out first.
    size_t base = 0;
    if (P::composing(st) && st->comp_buf_len != 0) {
      base = incs_to_incs(st, st->comp_buf, st->comp_buf_len, area);
      st->comp_buf_len = 0;
    }
    batch->lead = base;
    if (flags & ILLEGAL_REPLACE_CHARS) {
      const uint32_t *chars = T::non_id_chars(st);
      size_t n = T::non_id_chars_len(st) / sizeof(uint32_t);
      if (n > AREA_INCS - base) n = AREA_INCS - base;
      for (size_t i = 0; i < n; ++i) T::ucs4_to_inc(st, &area[base + i], &chars[i], sizeof(uint32_t));
      batch->len = base + n;
      batch->fate = report::Fate::replaced;
    } else {
      batch->len = replace_with_hex_string(st, icv::Text::illegal_hex, src, len, area, base);
      batch->fate = report::Fate::hex;
    }
    st->_errno = 0;
    batch->event = Event::illegal_replaced;
    return true;
  }

  // Non-identical character: true with the area filled (*area_len incs),
  // false (EILSEQ) when the pair stops at it.
  static bool non_identical_policy(iconv_state *st, const char *src, size_t len, const uint32_t *u, size_t ulen,
                                   uint32_t *area, Batch *batch) {
    switch (lacking_fate<T, P::non_id_stops>(st, u, ulen, area, &batch->len)) {
      case Lacking::stop: st->_errno = EILSEQ; return false;
      case Lacking::discard: batch->fate = report::Fate::discarded; break;
      case Lacking::hex:
        batch->len = replace_with_hex_string(st, icv::Text::non_id_hex, src, len, area, 0);
        batch->fate = report::Fate::hex;
        break;
      case Lacking::transliterated: batch->fate = report::Fate::transliterated; break;
      case Lacking::replacement:
        batch->len = default_replacement(st, area, 0);
        batch->fate = report::Fate::replaced;
        break;
    }
    st->nonid_count += len;
    return true;
  }

  // Fills the area with a hex replacement after `base` incs; returns the new count.
  static size_t replace_with_hex_string(iconv_state *st, icv::Text text, const char *src, size_t src_len,
                                        uint32_t *area, size_t base) {
    const unsigned char *shown = reinterpret_cast<const unsigned char *>(src);
    size_t shown_len = src_len;
    if (st->raw_bytes_len != 0) {
      shown = st->raw_bytes;
      shown_len = st->raw_bytes_len < sizeof st->raw_bytes ? st->raw_bytes_len : sizeof st->raw_bytes;
    }
    // The area has room for 21 bytes shown; longer sources are cut there.
    if (shown_len > MAX_HEX_BYTES) shown_len = MAX_HEX_BYTES;
    size_t k = base;
    icv::fate_text(text, shown, shown_len, [&](uint32_t c, icv::Part part) {
      const int bytes = T::ucs4_to_inc(st, &area[k++], &c, sizeof(uint32_t));
      const contract::Site &site = part == icv::Part::prefix       ? contract::HEX_PREFIX_INC
                                   : part == icv::Part::high_digit ? contract::HEX_HIGH_DIGIT_INC
                                                                   : contract::HEX_LOW_DIGIT_INC;
      ICV_REQUIRE(bytes == sizeof(unsigned), site);
    });
    return k;
  }

  // The to-side's default replacement, copied as incs after `base`.
  static size_t default_replacement(const iconv_state *st, uint32_t *area, size_t base) {
    size_t n = T::non_id_chars_len(st) / sizeof(uint32_t);
    if (n > AREA_INCS - base) n = AREA_INCS - base;
    memcpy(&area[base], T::non_id_chars(st), n * sizeof(uint32_t));
    return base + n;
  }

  // ---------------------------------------------------------------- hex restore

  // Outcome of the hex-restore attempt at the start of a step: hand the step
  // back to the normal read (with the attempt's one read, or after rolling
  // it back), the step is done, or the call ends.
  enum class HexAttempt { HandBack, HandBackRead, StepDone, CallEnd };

  static HexAttempt hex_attempt(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft,
                                Read *first) {
    const size_t waiting = st->hex_buf_len;
    uint32_t candidate[6];
    memcpy(candidate, st->hex_buf, waiting * sizeof(uint32_t));
    size_t matched = waiting;
    const uint32_t *prefix = nullptr;
    const char *pos = *inbuf;
    size_t left = *inbytesleft;
    const int flags = st->flags;
    auto choose_prefix = [&] {
      prefix = nullptr;
      if ((flags & NON_ID_RESTORE_HEX) && candidate[0] == F::non_id_prefix(st)[0]) prefix = F::non_id_prefix(st);
      if ((flags & ILLEGAL_RESTORE_HEX) && candidate[0] == F::illegal_prefix(st)[0]) prefix = F::illegal_prefix(st);
    };
    auto accepts = [&](size_t k, uint32_t inc) {
      return prefix != nullptr && (k < 4 ? inc == prefix[k] : F::hex_value(st, inc) != -1);
    };
    // Waiting characters left from a broken string are judged anew against
    // the prefix their first one now chooses.
    bool mismatch = false;
    if (waiting > 0) {
      choose_prefix();
      for (size_t k = 0; k < waiting && !mismatch; ++k) mismatch = !accepts(k, candidate[k]);
    }
    Read r{INC_NONE, 0, 0};
    while (!mismatch && matched < 6 && left > 0) {
      r = read(st, pos, left);
      if (r.err == EINVAL && !st->via_iconvstr && matched > 0) {
        // The input ends inside a character: keep what matched waiting, as
        // when the input ends between characters, and let the caller append.
        *inbuf = const_cast<char *>(pos);
        *inbytesleft = left;
        F::save(st);
        count_hex_chars(st, matched - waiting);
        return HexAttempt::CallEnd;
      }
      if (r.err != 0 || r.result <= 0) {
        mismatch = true;
        break;
      }
      candidate[matched] = r.inc;
      st->hex_buf[st->hex_buf_len] = r.inc;
      if (matched == 0) choose_prefix();
      if (!accepts(matched, r.inc)) {
        mismatch = true;
        break;
      }
      pos += r.result;
      left -= static_cast<size_t>(r.result);
      ++matched;
      ++st->hex_buf_len;
    }
    if (mismatch) {
      st->hex_buf_len = waiting;
      st->_errno = 0;
      if (waiting > 0) {
        // Characters waiting from an earlier call: as in one call, only the
        // first goes out as text; the attempt starts again at the next one.
        if (!write_waiting_hex(st, 1, outbuf, outbytesleft)) return HexAttempt::CallEnd;
        F::restore(st);
        return HexAttempt::StepDone;
      }
      if (matched == 0) {
        // Only the step's own character was read: the step takes that read
        // as it is, with what it left in the udata.
        *first = r;
        return HexAttempt::HandBackRead;
      }
      F::restore(st);
      st->hex_buf_len = 0;
      return HexAttempt::HandBack;
    }
    if (matched < 6) {
      ICV_REQUIRE(left == 0, contract::HEX_SHORT_AT_END);
      *inbuf = const_cast<char *>(pos);
      *inbytesleft = left;
      count_hex_chars(st, matched - waiting);
      return HexAttempt::StepDone;
    }
    const int high = F::hex_value(st, candidate[4]), low = F::hex_value(st, candidate[5]);
    ICV_REQUIRE(high != -1 && low != -1, contract::HEX_DIGITS);
    if (*outbytesleft == 0) {
      // The characters read in this call stay in the caller's input, not in hex_buf too.
      st->hex_buf_len = waiting;
      st->_errno = E2BIG;
      return HexAttempt::CallEnd;
    }
    **outbuf = static_cast<char>(high * 16 + low);
    ++*outbuf;
    --*outbytesleft;
    st->restored_hex = 1;
    *inbuf = const_cast<char *>(pos);
    *inbytesleft = left;
    st->hex_buf_len = 0;
    count_hex_chars(st, matched - waiting);
    return HexAttempt::StepDone;
  }

  // Characters a hex attempt consumed (into hex_buf or restored).
  static void count_hex_chars(iconv_state *st, size_t n) {
    if constexpr (P::reports) report::of(st)->call.chars += n;
  }

  // Writes the first `count` characters waiting in hex_buf as ordinary text
  // and lets the rest move up; false on E2BIG (then all of them stay).
  static bool write_waiting_hex(iconv_state *st, size_t count, char **outbuf, size_t *outbytesleft) {
    uint32_t incs[6 * 8];
    const size_t n = held_to_incs(st, st->hex_buf, count, incs);
    output_incs(st, incs, n, outbuf, outbytesleft);
    if (st->_errno == E2BIG) return false;
    memmove(st->hex_buf, st->hex_buf + count, (st->hex_buf_len - count) * sizeof(uint32_t));
    st->hex_buf_len -= count;
    return true;
  }

  // ---------------------------------------------------------------- output

  // Writes one batch all or nothing; a failure leaves the output as it was.
  // With lead_end, where the output stands after the first `lead` incs.
  static void output_incs(iconv_state *st, const uint32_t *incs, size_t n, char **outbuf, size_t *outbytesleft,
                          size_t lead = 0, const char **lead_end = nullptr) {
    T::save(st);
    char *const out_before = *outbuf;
    const size_t left_before = *outbytesleft;
    auto put = [&](uint32_t inc) {
      const int bytes = T::output(st, inc, *outbuf, *outbytesleft);
      if (bytes <= 0) [[unlikely]] {
        *outbuf = out_before;
        *outbytesleft = left_before;
        T::restore(st);
        return false;
      }
      *outbuf += bytes;
      *outbytesleft -= static_cast<size_t>(bytes);
      return true;
    };
    for (size_t i = 0; i < n; ++i) {
      if (i == lead && lead_end != nullptr) [[unlikely]]
        *lead_end = *outbuf;
      const uint32_t inc = incs[i];
      if (inc >= INC_PRIVATE_BASE && P::decomposing(st)) [[unlikely]] {
        const comp_row *row = nullptr;
        for (size_t k = 0; k < P::comp_tab_len(st); ++k)
          if (P::comp_tab(st)[k].private_inc == inc) {
            row = &P::comp_tab(st)[k];
            break;
          }
        if (row == nullptr) continue;
        const size_t count = row->count < 4 ? row->count : 4;
        for (size_t k = 0; k < count; ++k)
          if (!put(row->code_points[k])) return;
        continue;
      }
      if (!put(inc)) return;
    }
  }

  // Held incs as to-side incs: converted, or as they are when both sides share a descriptor.
  static size_t held_to_incs(iconv_state *st, const uint32_t *incs, size_t n, uint32_t *dest) {
    if (P::same_desc(st)) {
      memcpy(dest, incs, n * sizeof(uint32_t));
      return n;
    }
    return incs_to_incs(st, incs, n, dest);
  }

  // From-side incs to to-side incs; used for held material, which must convert.
  static size_t incs_to_incs(iconv_state *st, const uint32_t *incs, size_t n, uint32_t *dest) {
    uint32_t *d = dest;
    for (size_t i = 0; i < n; ++i) {
      if (inc_to_inc_fn_t direct = P::inc_to_inc(st)) {
        // The contract lets a held inc through on -1 too; it then goes on unconverted.
        *d = incs[i];
        const int converted = direct(d, incs[i]);
        ICV_REQUIRE(converted != 0, contract::HELD_INC_TO_INC);
        ++d;
      } else {
        uint32_t u[8];
        u[0] = 0;
        size_t ulen = 0;
        const int found = F::inc_to_ucs4(st, u, &ulen, incs[i]);
        ICV_REQUIRE(found > 0, contract::HELD_INC_TO_UCS4);
        const int bytes = T::ucs4_to_inc(st, d, u, ulen);
        ICV_REQUIRE(bytes > 0, contract::HELD_UCS4_TO_INC);
        d += static_cast<size_t>(bytes) / sizeof(uint32_t);
      }
    }
    return static_cast<size_t>(d - dest);
  }

  // ---------------------------------------------------------------- reset

  // The call without input: flush what is held (with an output buffer) and
  // return both sides to their initial state.
  static size_t reset(iconv_state *st, char **outbuf, size_t *outbytesleft) {
    if (outbuf == nullptr || *outbuf == nullptr) {
      // Back to the initial state: nothing stays held.
      st->comp_buf_len = 0;
      st->hex_buf_len = 0;
    } else {
      st->_errno = 0;
      F::restore(st);
      if (st->hex_buf_len != 0 && !write_waiting_hex(st, st->hex_buf_len, outbuf, outbytesleft)) {
        errno = E2BIG;
        return static_cast<size_t>(-1);
      }
      if (st->comp_buf_len != 0) {
        ICV_REQUIRE(!P::same_desc(st), contract::FLUSH_TWO_DESCRIPTORS);
        uint32_t incs[4 * 8];
        const size_t n = incs_to_incs(st, st->comp_buf, st->comp_buf_len, incs);
        output_incs(st, incs, n, outbuf, outbytesleft);
        if (st->_errno == E2BIG) {
          errno = E2BIG;
          return static_cast<size_t>(-1);
        }
        st->comp_buf_len = 0;
      }
      if (T::has_output_reset(st)) {
        const int bytes = T::output_reset(st, *outbuf, *outbytesleft);
        if (st->_errno == E2BIG) {
          errno = E2BIG;
          return static_cast<size_t>(-1);
        }
        if (bytes > 0) {
          *outbuf += bytes;
          *outbytesleft -= static_cast<size_t>(bytes);
        }
      }
    }
    st->_errno = 0;
    F::init(st);
    T::init(st);
    return 0;
  }
};

}  // namespace engine

#endif
