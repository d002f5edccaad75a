// The engine's side policies over the constant descriptors: the same functions
// the descriptors hold, called directly so that a pair's instantiation of the
// engine inlines them. Each side names its descriptor, which the pair's open
// binds and its conversion call checks.
#ifndef MODULES_SIDES_H
#define MODULES_SIDES_H

#include <errno.h>
#include <string.h>

#include <concepts>
#include <iterator>
#include <type_traits>

#include "encodings/BIG5-HKSCS2008.h"
#include "encodings/UCS-4.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/engine.h"
#include "generic_iconv/replacement.h"

namespace sides {

// What the engine calls on a from-side: its descriptor's slots, and the
// udata hooks (which do nothing for a side without udata).
template <class S>
concept FromPolicy = requires(iconv_state *st, const iconv_state *cst, const char *p, size_t n, uint32_t *inc,
                              uint32_t *u, size_t *ulen, uint32_t v) {
  { S::read(st, p, n, inc) } -> std::same_as<int>;
  { S::inc_to_ucs4(cst, u, ulen, v) } -> std::same_as<int>;
  { S::hex_value(cst, v) } -> std::same_as<int>;
  { S::illegal_prefix(cst) } -> std::same_as<const uint32_t *>;
  { S::non_id_prefix(cst) } -> std::same_as<const uint32_t *>;
  S::save(st);
  S::restore(st);
  S::init(st);
};

// What the engine calls on a to-side.
template <class S>
concept ToPolicy = requires(iconv_state *st, const iconv_state *cst, uint32_t v, char *o, size_t n, uint32_t *incs,
                            const uint32_t *u) {
  { S::output(st, v, o, n) } -> std::same_as<int>;
  { S::ucs4_to_inc(cst, incs, u, n) } -> std::same_as<int>;
  { S::has_output_reset(cst) } -> std::same_as<bool>;
  { S::output_reset(st, o, n) } -> std::same_as<int>;
  { S::non_id_chars(cst) } -> std::same_as<const uint32_t *>;
  { S::non_id_chars_len(cst) } -> std::same_as<size_t>;
  S::save(st);
  S::restore(st);
  S::init(st);
};

// A side fixed at compile time: the descriptor a state is bound to (null for
// a host's own form, such as the C library's INTERNAL) and whether the side
// keeps udata, both constants.
template <class S>
concept ConstantSide = requires {
  typename std::integral_constant<const encoding_desc *, S::desc>;
  typename std::integral_constant<bool, S::has_udata>;
};
template <class S>
concept ConstantFrom = FromPolicy<S> && ConstantSide<S>;
template <class S>
concept ConstantTo = ToPolicy<S> && ConstantSide<S>;

// An encoding's name as a host states it, and the bytes of its code unit.
struct Naming {
  const encoding_desc *desc;
  const char *name;
  uint32_t unit;
};
inline constexpr Naming NAMES[] = {
    {&ucs4be_desc, "UCS-4BE", 4},
    {&utf8_desc, "UTF-8", 1},
    {&big5hk2008_desc, "BIG5-HKSCS2008", 1},
};
constexpr size_t name_row(const encoding_desc *d) {
  size_t i = 0;
  while (i < std::size(NAMES) && NAMES[i].desc != d) ++i;
  return i;
}
constexpr bool has_name_row(const encoding_desc *d) { return name_row(d) < std::size(NAMES); }

// A side a module opens: its descriptor has a row in NAMES (a side without
// one does not compile, rather than borrow another encoding's name).
template <class S>
concept Named = ConstantSide<S> && has_name_row(S::desc);
template <Named S>
inline constexpr const Naming &name_of = NAMES[name_row(S::desc)];

// The sides of a pair module. The from-side also says how many input bytes
// the characters it holds back for a composite took, for the one-shot call.
template <class S>
concept PairFrom = ConstantFrom<S> && Named<S> && requires(size_t held, const char *begin, const char *pos) {
  { S::held_input_bytes(held, begin, pos) } -> std::same_as<size_t>;
};
template <class S>
concept PairTo = ConstantTo<S> && Named<S>;

// The engine's own sides over the state's descriptors are what these describe.
static_assert(FromPolicy<engine::DynFrom> && ToPolicy<engine::DynTo>);

// What every from-side of this family shares: the hex-restore strings.
struct FromCommon {
  static int hex_value(const iconv_state *, uint32_t inc) { return enc::ascii_hex_value(inc); }
  static const uint32_t *illegal_prefix(const iconv_state *) { return icv::ILLEGAL_HEX_PREFIX; }
  static const uint32_t *non_id_prefix(const iconv_state *) { return icv::NON_ID_HEX_PREFIX; }
};

// What every to-side of this family shares: the replacement "?" and no reset sequence.
struct ToCommon {
  static bool has_output_reset(const iconv_state *) { return false; }
  static int output_reset(iconv_state *, char *, size_t) { return 0; }
  static const uint32_t *non_id_chars(const iconv_state *) { return icv::DEFAULT_REPLACEMENT; }
  static size_t non_id_chars_len(const iconv_state *) { return sizeof icv::DEFAULT_REPLACEMENT; }
};

// A side's udata hooks over its own member of the state (nothing where the
// encoding has no such function), and whether it keeps udata at all.
template <void *iconv_state::*Udata, auto InitUdata, auto SaveUdata, auto RestoreUdata>
struct UdataHooks {
  static constexpr bool has_udata = !std::is_null_pointer_v<decltype(InitUdata)>;
  static void save(iconv_state *st) {
    if constexpr (!std::is_null_pointer_v<decltype(SaveUdata)>) SaveUdata(st->*Udata);
  }
  static void restore(iconv_state *st) {
    if constexpr (!std::is_null_pointer_v<decltype(RestoreUdata)>) RestoreUdata(st->*Udata);
  }
  static void init(iconv_state *st) {
    if constexpr (!std::is_null_pointer_v<decltype(InitUdata)>) InitUdata(&(st->*Udata));
  }
};

// A side over an encoding's functions, the same ones its descriptor holds
// (nullptr where the descriptor's slot is null).
template <const encoding_desc *Desc, auto ReadChar, auto IncToUcs4, auto InitUdata, auto SaveUdata, auto RestoreUdata>
struct FromSide : FromCommon, UdataHooks<&iconv_state::from_enc_udata, InitUdata, SaveUdata, RestoreUdata> {
  static constexpr const encoding_desc *desc = Desc;
  static int read(iconv_state *st, const char *p, size_t n, uint32_t *inc) { return ReadChar(st, p, n, inc); }
  static int inc_to_ucs4(const iconv_state *, uint32_t *u, size_t *ulen, uint32_t inc) {
    return IncToUcs4(u, ulen, inc);
  }
};

template <const encoding_desc *Desc, auto OutputChar, auto Ucs4ToInc, auto InitUdata, auto SaveUdata, auto RestoreUdata>
struct ToSide : ToCommon, UdataHooks<&iconv_state::to_enc_udata, InitUdata, SaveUdata, RestoreUdata> {
  static constexpr const encoding_desc *desc = Desc;
  static int output(iconv_state *st, uint32_t inc, char *o, size_t n) { return OutputChar(st, inc, o, n); }
  static int ucs4_to_inc(const iconv_state *, uint32_t *incs, const uint32_t *u, size_t ulen) {
    return Ucs4ToInc(incs, u, ulen);
  }
};

struct FromUcs4Be : FromSide<&ucs4be_desc, enc::ucs4::read_ucs4_char, enc::dummy_inc_to_ucs4,
                             enc::ucs4::init_unicode_udata, nullptr, nullptr> {
  // Of the input before pos, the bytes of the last `held` characters, byte-order
  // marks between them included (0 when the input is too short to hold them).
  static size_t held_input_bytes(size_t held, const char *begin, const char *pos) {
    size_t back = 0;
    while (held != 0 && static_cast<size_t>(pos - begin) >= back + 4) {
      uint32_t v;
      memcpy(&v, pos - back - 4, 4);
      back += 4;
      if (__builtin_bswap32(v) != enc::ucs4::BYTE_ORDER_MARK) --held;
    }
    return held == 0 ? back : 0;
  }
};

struct FromUtf8 : FromSide<&utf8_desc, enc::utf8::read_utf8_char, enc::dummy_inc_to_ucs4, enc::utf8::init_utf8_udata,
                           enc::utf8::save_utf8_udata, enc::utf8::restore_utf8_udata> {
  // The word of a stream already under way, where a byte-order mark is an
  // ordinary character.
  static constexpr uint32_t STARTED_WORD = enc::utf8::STARTED;
  // Held characters are whole characters (a byte-order mark is never held
  // between them): each ends where the bytes before it stop being continuations.
  static size_t held_input_bytes(size_t held, const char *begin, const char *pos) {
    const char *p = pos;
    for (; held != 0 && p > begin; --held) {
      do --p;
      while (p > begin && (static_cast<unsigned char>(*p) & 0xC0) == 0x80);
    }
    return held == 0 ? static_cast<size_t>(pos - p) : 0;
  }
};

struct FromBig5Hk : FromSide<&big5hk2008_desc, enc::big5hk::read_big5hk2008_char, enc::big5hk::big5hk2008_inc_to_ucs4,
                             nullptr, nullptr, nullptr> {
  // A decoding pair holds nothing for composites.
  static size_t held_input_bytes(size_t, const char *, const char *) { return 0; }
};

using ToUcs4Be = ToSide<&ucs4be_desc, enc::ucs4::output_ucs4_char, enc::dummy_ucs4_to_inc,
                        enc::ucs4::init_unicode_udata, nullptr, nullptr>;
struct ToUtf8 : ToSide<&utf8_desc, enc::utf8::output_utf8_char, enc::utf8::ucs4_to_utf8_inc, enc::utf8::init_utf8_udata,
                       enc::utf8::save_utf8_udata, enc::utf8::restore_utf8_udata> {
  // The writer keeps nothing in its word (it never writes a byte-order mark).
  static constexpr uint32_t STARTED_WORD = 0;
};
struct ToBig5Hk : ToSide<&big5hk2008_desc, enc::big5hk::output_big5hk2008_char, enc::big5hk::ucs4_to_big5hk2008_inc,
                         nullptr, nullptr, nullptr> {
  // A private-use code point the table lacks has the rule's code under the
  // end-user-defined-area profile.
  static int ucs4_to_inc(const iconv_state *st, uint32_t *incs, const uint32_t *u, size_t ulen) {
    const int r = enc::big5hk::ucs4_to_big5hk2008_inc(incs, u, ulen);
    if (r == 0 && (st->flags & PROFILE_EUDC)) [[unlikely]] {
      incs[0] = enc::big5hk::eudc_encoded(st->flags, u[0]);
      if (incs[0] != 0) return sizeof(uint32_t);
    }
    return r;
  }
};

// Code points as host-order words, for a host that takes them as they are:
// no descriptor and no state of its own.
struct ToHostWords : ToCommon {
  static constexpr const encoding_desc *desc = nullptr;
  static constexpr bool has_udata = false;
  static int output(iconv_state *st, uint32_t inc, char *o, size_t n) {
    if (n < 4) {
      st->_errno = E2BIG;
      return 0;
    }
    memcpy(o, &inc, 4);
    return 4;
  }
  static int ucs4_to_inc(const iconv_state *, uint32_t *incs, const uint32_t *u, size_t ulen) {
    return enc::dummy_ucs4_to_inc(incs, u, ulen);
  }
  static void save(iconv_state *) {}
  static void restore(iconv_state *) {}
  static void init(iconv_state *) {}
};

static_assert(PairFrom<FromUcs4Be> && PairFrom<FromUtf8> && PairFrom<FromBig5Hk>);
static_assert(PairTo<ToUcs4Be> && PairTo<ToUtf8> && PairTo<ToBig5Hk>);
static_assert(ConstantTo<ToHostWords>);

}  // namespace sides

#endif
