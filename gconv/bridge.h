// One conversion direction of the gconv module: a pair binding driven under
// iconv(3)'s rules, with the engine's state rebuilt on the stack for each call
// from the descriptor's mbstate_t and folded back into it afterwards.
#ifndef GCONV_BRIDGE_H
#define GCONV_BRIDGE_H

#include <errno.h>
#include <gconv.h>
#include <string.h>

#include "gconv/call_state.h"
#include "gconv/step.h"
#include "generic_iconv/engine.h"
#include "generic_iconv/translit_loader.h"
#include "modules/pair.h"

namespace gconv_bridge {

// The binding as iconv(3) callers expect it: a character without a code
// stops the call with EILSEQ unless //IGNORE or //TRANSLIT says otherwise,
// and every converted character that cannot come back is counted.
template <class Binding>
struct Bridge : Binding {
  static constexpr bool non_id_stops = true;
  static void note(iconv_state *st, engine::Event e) {
    Call *c = call_of(st);
    if (e != engine::Event::illegal_replaced) ++c->irreversible;
    if (e == engine::Event::illegal_dropped || (e == engine::Event::non_identical && (st->flags & NON_ID_DISCARD)))
      c->dropped = true;
  }
};

// A side's udata for one call: a word in the call's record for a side that
// keeps one, so nothing is allocated per call, holding what the side holds
// inside a stream already under way (the C library's steps never see a
// stream's start: a UTF-8 input reads U+FEFF at its start as a character, as
// the C library's own UTF-8 does); none for a side that keeps nothing.
template <class Side>
void *side_word(uint32_t *word) {
  if constexpr (Side::has_udata) {
    *word = Side::STARTED_WORD;
    return word;
  } else {
    return nullptr;
  }
}

// Profile: the Big5 side's PROFILE_* flags, fixed by the name the step serves.
template <class Binding, int Profile = 0>
struct Direction {
  using From = typename Binding::From;
  using To = typename Binding::To;
  using Eng = engine::Engine<From, To, Bridge<Binding>>;
  static constexpr bool composing = Binding::decompose == 0;

  static void load(Call *c, const __mbstate_t *sp, int flags) {
    memset(c, 0, sizeof *c);
    pair::bind<Binding>(&c->st);
    c->st.from_enc_udata = side_word<From>(&c->from_word);
    c->st.to_enc_udata = side_word<To>(&c->to_word);
    c->st.flags = engine_flags(flags) | Profile;
    if (c->st.flags & NON_ID_TRANSLITERATE) c->st.translit_fn = translit_lookup();
    if (composing && (sp->__count & HELD_LETTER)) {
      c->st.comp_buf[0] = static_cast<uint32_t>(sp->__value.__wch);
      c->st.comp_buf_len = 1;
    }
  }

  // Folds the call back into the mbstate_t; a pending code point stays as it is.
  static void store(const Call *c, __mbstate_t *sp) {
    if (composing) {
      int count = sp->__count & DROPPED;
      sp->__value.__wch = 0;
      if (c->st.comp_buf_len != 0) {
        count |= HELD_LETTER;
        sp->__value.__wch = c->st.comp_buf[0];
      }
      sp->__count = count;
    }
    if (c->dropped) sp->__count |= DROPPED;
  }

  static int status_of(size_t r, int err) {
    if (r != static_cast<size_t>(-1)) return __GCONV_EMPTY_INPUT;
    if (err == E2BIG) return __GCONV_FULL_OUTPUT;
    if (err == EINVAL) return __GCONV_INCOMPLETE_INPUT;
    return __GCONV_ILLEGAL_INPUT;
  }

  // Writes a code point left pending by an earlier call; false without room.
  static bool write_pending(Call *c, __mbstate_t *sp, unsigned char **out, unsigned char *outend) {
    if (composing || !(sp->__count & PENDING_CP)) return true;
    const int n = To::output(&c->st, static_cast<uint32_t>(sp->__value.__wch), reinterpret_cast<char *>(*out),
                             static_cast<size_t>(outend - *out));
    if (n <= 0) return false;
    *out += n;
    sp->__count &= ~PENDING_CP;
    sp->__value.__wch = 0;
    return true;
  }

  // A stop at illegal input writes the letter held for a mark first, as the
  // C library's converters do: nothing after the stop can combine with it,
  // and a caller that keeps the output up to the error keeps the letter.
  // Without room the letter stays held (E2BIG), and a full output is E2BIG
  // as elsewhere; the next call meets the illegal input again.
  static int write_held(Call *c, char **op, size_t *ol) {
    if (Eng::iconv(&c->st, nullptr, nullptr, op, ol) == static_cast<size_t>(-1) || *ol == 0) return __GCONV_FULL_OUTPUT;
    return __GCONV_ILLEGAL_INPUT;
  }

  static Run convert(__mbstate_t *sp, int flags, const unsigned char **in, const unsigned char *inend,
                     unsigned char **out, unsigned char *outend) {
    Call c;
    load(&c, sp, flags);
    if (!write_pending(&c, sp, out, outend)) return {__GCONV_FULL_OUTPUT, 0};
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(*in));
    char *op = reinterpret_cast<char *>(*out);
    size_t il = static_cast<size_t>(inend - *in), ol = static_cast<size_t>(outend - *out);
    const size_t r = Eng::iconv(&c.st, &ip, &il, &op, &ol);
    int status = status_of(r, errno);
    if (composing && status == __GCONV_ILLEGAL_INPUT && c.st.comp_buf_len != 0) status = write_held(&c, &op, &ol);
    *in = reinterpret_cast<const unsigned char *>(ip);
    *out = reinterpret_cast<unsigned char *>(op);
    store(&c, sp);
    // What //IGNORE skipped is reported once the input is used up, so that
    // `iconv -c` fails like `iconv` however the input was cut into calls; a
    // character cut by the end counts as the end (the C library reports the
    // skip first, then the cut character at the next call).
    if ((status == __GCONV_EMPTY_INPUT || status == __GCONV_INCOMPLETE_INPUT) && (sp->__count & DROPPED)) {
      sp->__count &= ~DROPPED;
      status = __GCONV_ILLEGAL_INPUT;
    }
    return {status, c.irreversible};
  }

  static Run flush(__mbstate_t *sp, int flags, unsigned char **out, unsigned char *outend) {
    Call c;
    load(&c, sp, flags);
    const __mbstate_t saved = *sp;
    unsigned char *o = *out;
    if (!write_pending(&c, sp, &o, outend)) return {__GCONV_FULL_OUTPUT, 0};
    char *op = reinterpret_cast<char *>(o);
    size_t ol = static_cast<size_t>(outend - o);
    if (Eng::iconv(&c.st, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) {
      // Nothing counts as written: a pending code point waits again.
      *sp = saved;
      return {__GCONV_FULL_OUTPUT, 0};
    }
    *out = reinterpret_cast<unsigned char *>(op);
    sp->__count &= DROPPED;
    sp->__value.__wch = 0;
    return {__GCONV_EMPTY_INPUT, 0};
  }

  static void reset(__mbstate_t *sp) { memset(sp, 0, sizeof *sp); }

  // A second run stopped short of where the next step stopped: that step took
  // the letter of a composite code and not its mark. When it stopped for room
  // the code counts as read and the mark waits in the state for the next
  // call; otherwise the input stays at the code, whose letter is out already.
  static Run complete_rerun(__mbstate_t *sp, int next_result, const unsigned char **in, const unsigned char *inend,
                            unsigned char **out, const unsigned char *outerr, Run r) {
    if (composing || next_result != __GCONV_FULL_OUTPUT || inend - *in < 2) return r;
    const uint32_t pinc = enc::big5hk::composite_private_inc(static_cast<uint32_t>((*in)[0]) << 8 | (*in)[1]);
    const comp_row *row = pinc != 0 ? hk::composite_row(pinc) : nullptr;
    if (row == nullptr || row->count != 2) return r;
    Call c;
    memset(&c, 0, sizeof c);
    char first[8];
    const int n = To::output(&c.st, row->code_points[0], first, sizeof first);
    if (n <= 0 || n != outerr - *out) return r;
    memcpy(*out, first, static_cast<size_t>(n));
    *out += n;
    *in += 2;
    sp->__count |= PENDING_CP;
    sp->__value.__wch = row->code_points[1];
    return r;
  }
};

}  // namespace gconv_bridge

#endif
