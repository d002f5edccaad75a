// What makes a pair module: its two sides, how it binds the composite table,
// and optionally a fast run. A pair source states only these and ends with
// HK_PAIR_MODULE(Binding); the open, the conversion call and the
// one-shot call's bookkeeping come from here.
#ifndef MODULES_PAIR_H
#define MODULES_PAIR_H

#include <errno.h>
#include <stdlib.h>

#include "generic_iconv/engine.h"
#include "generic_iconv/iconv_common_impl.h"
#include "modules/composites.h"
#include "modules/sides.h"

namespace pair {

// Engine pair policy over constants. A binding derives from Composing or
// Decomposing, names its sides (`From`, `To`) and may add `has_fast_run` with
// its `fast_run<Policy>`; a bridge may derive from a binding to set
// `non_id_stops` or `note`, which the fast run then obeys.
struct Constant : engine::PairDefaults {
  static bool same_desc(const iconv_state *) { return false; }
  static const comp_row *comp_tab(const iconv_state *) { return unicode_comp_hk_tab; }
  static size_t comp_tab_len(const iconv_state *) { return UNICODE_COMP_HK_TAB_LEN; }
  static bool may_start(const iconv_state *, uint32_t cp) { return hk::may_start_composite(cp); }
  static constexpr bool has_fast_run = false;
  template <class Policy>
  static bool fast_run(iconv_state *, char **, size_t *, char **, size_t *) {
    return false;
  }
};

// Encoding into Big5-HKSCS-2008: letter-and-mark sequences become one code.
struct Composing : Constant {
  static constexpr int decompose = 0;
  static constexpr inc_to_inc_fn_t direct = nullptr;
  static bool composing(const iconv_state *) { return true; }
  static bool decomposing(const iconv_state *) { return false; }
  static inc_to_inc_fn_t inc_to_inc(const iconv_state *) { return nullptr; }
  // A private-use code point written by the end-user-defined-area rule.
  static int allowed(const iconv_state *st, uint32_t inc, uint32_t *cp) {
    if (enc::big5hk::eudc_encoded(st->flags, inc) == 0 || big5hk_index_lookup(inc) != 0) return 0;
    *cp = inc;
    return ICV_ALLOWED_EUDC;
  }
};

// Decoding Big5-HKSCS-2008: a composite code becomes its letter and mark, and
// every code goes straight to its code point through `Direct`.
template <inc_to_inc_fn_t Direct>
struct Decomposing : Constant {
  static constexpr int decompose = 1;
  static constexpr inc_to_inc_fn_t direct = Direct;
  static bool composing(const iconv_state *) { return false; }
  static bool decomposing(const iconv_state *) { return true; }
  static inc_to_inc_fn_t inc_to_inc(const iconv_state *) { return Direct; }
  // A code read under a profile (the reader tagged its inc).
  static int allowed(const iconv_state *, uint32_t inc, uint32_t *cp) {
    const uint32_t kind = inc & enc::big5hk::PROFILE_INC_KIND;
    if (kind == 0 || inc >= INC_PRIVATE_BASE) [[likely]]
      return 0;
    *cp = inc & enc::big5hk::PROFILE_INC_CODE_POINT;
    return kind == enc::big5hk::WEB_INC ? ICV_ALLOWED_WEB : ICV_ALLOWED_EUDC;
  }
};

// Binds a state to the binding: its sides' descriptors, the composite table
// and which way it is used, the direct converter. The pair's open and the
// gconv bridge's per-call state both come from here.
template <class Binding>
void bind(iconv_state *st) {
  st->from_enc = Binding::From::desc;
  st->to_enc = Binding::To::desc;
  st->decompose = Binding::decompose;
  st->comp_tab = unicode_comp_hk_tab;
  st->comp_tab_len = UNICODE_COMP_HK_TAB_LEN;
  st->inc_to_inc = Binding::direct;
}

// The generic engine over a module's state: the state's descriptors, and the
// Big5 side's profiles, which need the state that a descriptor's slots lack.
struct DynTo : engine::DynTo {
  static int ucs4_to_inc(const iconv_state *st, uint32_t *incs, const uint32_t *u, size_t ulen) {
    if (st->to_enc == &big5hk2008_desc && !st->to_wchar) return sides::ToBig5Hk::ucs4_to_inc(st, incs, u, ulen);
    return engine::DynTo::ucs4_to_inc(st, incs, u, ulen);
  }
};
struct DynPair : engine::DynPair {
  static int allowed(const iconv_state *st, uint32_t inc, uint32_t *cp) {
    if (st->to_enc == &big5hk2008_desc && !st->to_wchar) return Composing::allowed(st, inc, cp);
    if (st->from_enc == &big5hk2008_desc) return Decomposing<nullptr>::allowed(st, inc, cp);
    return 0;
  }
};

template <class Binding, sides::PairFrom From = typename Binding::From, sides::PairTo To = typename Binding::To>
struct Module {
  using Engine = engine::Engine<From, To, Binding>;
  // What the entry point runs: the same engines, keeping the module's report.
  using ReportingEngine = engine::Engine<From, To, engine::Reporting<Binding>>;
  using ReportingGeneric = engine::Engine<engine::DynFrom, DynTo, engine::Reporting<DynPair>>;

  static void *open() {
    auto *m = static_cast<icv_module_state *>(calloc(1, sizeof(icv_module_state)));
    if (m == nullptr) {
      errno = ENOMEM;
      return reinterpret_cast<void *>(-1);
    }
    m->from_name = sides::name_of<From>.name;
    m->to_name = sides::name_of<To>.name;
    m->from_unit = sides::name_of<From>.unit;
    m->to_unit = sides::name_of<To>.unit;
    m->encodes = To::desc == &big5hk2008_desc;
    iconv_state *const st = &m->st;
    bind<Binding>(st);
    if (_generic_iconv_open(st) == 0) {
      _icv_close(st);
      return reinterpret_cast<void *>(-1);
    }
    return st;
  }

  // The constant sides stand in for the state's only while it is bound as the pair opened it.
  static bool bound_as_opened(const iconv_state *st) {
    return st->from_enc == From::desc && st->to_enc == To::desc && !st->from_wchar && !st->to_wchar &&
           st->inc_to_inc == Binding::direct && st->comp_tab == unicode_comp_hk_tab &&
           st->comp_tab_len == UNICODE_COMP_HK_TAB_LEN && st->decompose == Binding::decompose;
  }

  static size_t iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if (st == nullptr) [[unlikely]] {
      errno = EBADF;
      return static_cast<size_t>(-1);
    }
#ifndef HK_GENERIC_ONLY
    if (bound_as_opened(st)) [[likely]]
      return ReportingEngine::iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
#endif
    // The generic engine of _generic_iconv, over the module's state and its report.
    return ReportingGeneric::iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
  }

  static size_t held_input_bytes(const iconv_state *st, const char *begin, const char *pos) {
    return From::held_input_bytes(st->comp_buf_len, begin, pos);
  }
};

}  // namespace pair

// The entry points a pair source supplies to the common ones.
#define HK_PAIR_MODULE(Binding)                                                                                \
  using HkModule = pair::Module<Binding>;                                                                      \
  extern "C" void *_icv_open(void) { return HkModule::open(); }                                                \
  size_t pair_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) { \
    return HkModule::iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);                                      \
  }                                                                                                            \
  size_t pair_held_input_bytes(const iconv_state *st, const char *begin, const char *pos) {                    \
    return HkModule::held_input_bytes(st, begin, pos);                                                         \
  }

#endif
