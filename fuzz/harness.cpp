// Fuzz harnesses. The conversion harness plays a real caller of _icv_iconv:
// it feeds the input in pieces, gives each call an exact-size output buffer,
// reacts to E2BIG, EINVAL and EILSEQ as a caller would, and ends with a flush
// or a reset. Every call is checked against the iconv contract; the same
// calls through the generic engine must give the same results; and the
// streamed output must equal a one-call conversion, which in turn must equal
// a plain model of the conversion where the model applies.
#include "fuzz/harness.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fuzz/check.h"

namespace hkfuzz {
namespace {

// Either bit lets Model::step look for a hex string; Model::restore then decides which prefix each
// bit admits.
constexpr int RESTORE_FLAGS = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;

// Reads through unsigned char, so a byte such as 0xD8 is not sign-extended over the higher bytes.
// Four readable bytes must follow p; callers check the length first.
uint32_t be32(const char *p) {
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

void put_be32(std::string &s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(v >> sh));
}

// Takes the whole 32-bit character, not its low byte, so U+0141 is not mistaken for 'A'. Lower
// case is accepted here although hex_replacement writes upper case.
int hex_digit(uint32_t v) {
  if (v >= '0' && v <= '9') return static_cast<int>(v - '0');
  if (v >= 'A' && v <= 'F') return static_cast<int>(v - 'A' + 10);
  if (v >= 'a' && v <= 'f') return static_cast<int>(v - 'a' + 10);
  return -1;
}

// Values past U+10FFFF count as legal up to 0x7FFFFFFF, and so does 0x1FFFE. U+FEFF is not listed
// because callers deal with it separately.
bool illegal_ucs4(uint32_t v) { return v == 0xFFFE || v == 0xFFFF || v > 0x7FFFFFFF || (v >= 0xD800 && v <= 0xDFFF); }

// Every byte gets its own prefix, so a four-byte character grows to 24 bytes: with "IL--", 00 00
// D8 00 becomes IL--00IL--00IL--D8IL--00.
std::string hex_replacement(const char *prefix, const char *bytes, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    s += prefix;
    s += digits[b >> 4];
    s += digits[b & 0xF];
  }
  return s;
}

// ---- Text of the conversion -------------------------------------------------

// Characters that reach the interesting paths: hex strings, composites,
// byte-order marks, every illegal form, NUL and non-identical characters.
constexpr uint32_t TOKENS[] = {
    0x41,       0x49,       0x4C,   0x2D,    0x4E,       0x30,   0x34,       0x31,   0x46,    0x61,
    0x66,       0x67,       0x00,   0xFEFF,  0xFFFE0000, 0xD800, 0xDFFF,     0xFFFE, 0xFFFF,  0x80000000,
    0x7FFFFFFF, 0x110000,   0xCA,   0xEA,    0x304,      0x30C,  0x4E00,     0xA2,   0xE01,   0x20AC,
    0x80,       0xFFFF0002, 0x3000, 0x1FFFE, 0x3F,       0x0A,   0xFFFFFFFF, 0x2460, 0x20000, 0x9F9C,
};
constexpr size_t NUM_TOKENS = sizeof TOKENS / sizeof TOKENS[0];

// Turns fuzz bytes into big-endian UCS-4 that is mostly whole characters. In raw mode the bytes go
// through untouched, so arbitrary values and lengths stay reachable.
std::string decode_text(Reader &r, bool raw) {
  if (raw) return r.rest();
  std::string s;
  while (!r.empty()) {
    const uint8_t t = r.u8();
    if (t < 0xC0) {
      put_be32(s, TOKENS[t % NUM_TOKENS]);
    } else if (t < 0xF0) {
      const uint32_t lo = r.u16();
      // The lead byte picks a block of 0x1000 and the next value the place in it: t = 0xC4 with lo
      // = 0x1E00 gives 0x4000 + 0xE00 = U+4E00. The range is 0 to 0x2FFFF.
      put_be32(s, static_cast<uint32_t>(t - 0xC0) * 0x1000u + lo % 0x1000u);
    } else if (t < 0xFF) {
      // Four bytes taken as they come keep the alignment but can form any 32-bit value, illegal
      // ones included.
      s += r.take(4);
    } else {
      s += r.take(1 + r.u8() % 3u);  // misaligns what follows
    }
  }
  return s;
}

// Bit i of v switches on bits[i], so v = 3 gives ICONVSTR_SKIP_NUL and ILLEGAL_REPLACE_CHARS. Bits
// 10 to 15 are ignored.
int make_flags(uint16_t v) {
  static constexpr int bits[10] = {ICONVSTR_SKIP_NUL,    ILLEGAL_REPLACE_CHARS,
                                   ILLEGAL_DISCARD,      ILLEGAL_REPLACE_HEX,
                                   ILLEGAL_RESTORE_HEX,  NON_ID_DISCARD,
                                   NON_ID_REPLACE_HEX,   NON_ID_RESTORE_HEX,
                                   NON_ID_TRANSLITERATE, static_cast<int>(0x80000004u)};
  int f = 0;
  for (int i = 0; i < 10; ++i)
    if (v >> i & 1) f |= bits[i];
  return f;
}

// ---- A transliteration library under the input's control --------------------

thread_local int t_translit_mode;
// The callback receives no flags, so the call wrappers store them here before entering the engine,
// and fuzz_translit can check that it was entitled to be asked.
thread_local int t_flags_now;
// The callback only records a fault here; convert_call clears it before the conversion and checks
// it once the engine has returned.
thread_local std::string t_translit_fault;

// Answers by mode and code point; some modes misbehave on purpose.
int translit_answer(int mode, uint32_t cp, uint32_t *r, size_t *len) {
  // A return of 0 declines. A return of 1 offers an answer whose length in bytes goes to *len; the
  // result buffer holds eight code points, or 32 bytes.
  switch (mode) {
    case 1: return 0;
    case 2: *len = 0; return 1;
    // An accepted answer of no length: the character vanishes from the output but still counts as
    // non-identical in the model.
    case 3: {
      // One to eight letters, up to a full buffer. U+0E01 is 3585, so k = 1 + 1 = 2 and the answer
      // is "xy" with a length of 8.
      const size_t k = 1 + cp % 8;
      for (size_t i = 0; i < k; ++i) r[i] = 'a' + (cp + i) % 26;
      *len = 4 * k;
      return 1;
    }
    case 4: {  // one code point the to-side lacks
      const size_t k = 2 + cp % 7;
      for (size_t i = 0; i < k; ++i) r[i] = 'A' + (cp + i) % 26;
      // k is at least 2, so this index is at least 1 and ordinary letters precede the unmappable
      // one. The answer must be given up as a whole, not after its first part is written.
      r[k / 2] = 0x0E01;
      *len = 4 * k;
      return 1;
    }
    // Only eight values are stored, since a ninth would overrun the buffer; the length of 36 alone
    // must get the answer refused.
    case 5:  // claims nine code points
      for (size_t i = 0; i < 8; ++i) r[i] = '0' + i;
      *len = 36;
      return 1;
    // Six bytes is not a whole number of code points.
    case 6:
      r[0] = 'x';
      r[1] = 'y';
      *len = 6;
      return 1;
    // Both lengths are far above 32. The second is a multiple of four, so a check of divisibility
    // alone would let it through.
    case 7: *len = (cp & 1) ? ~size_t{0} : size_t{1} << 40; return 1;
    // The outcome depends on what the caller put in the length beforehand; Ctx::translit presets
    // it to the largest size_t and so refuses the answer.
    case 8:  // leaves the length unset
      return 1;
    case 9:  // private incs, known and unknown, and NUL
      // cp % 6 reaches 0xFFFF0000 to 0xFFFF0005; inc_bytes knows the first four as composites and
      // gives ? for the other two.
      r[0] = 0xFFFF0000u + cp % 6;
      r[1] = 0;
      r[2] = 'z';
      *len = 12;
      return 1;
    case 10:
      // A composing letter followed by its mark or by an ordinary character. The model converts
      // each value by itself, so the pair is not joined into a composite.
      r[0] = 0xCA;
      r[1] = (cp & 1) ? 0x304 : 0x4E00;
      *len = 8;
      return 1;
    // Mode 0 and modes above 10 mix the behaviours by code point. The new mode lies between 1 and
    // 10, so the recursion goes one level deep.
    default: return translit_answer(1 + static_cast<int>(cp % 10), cp, r, len);
  }
}

// The callback that Handle puts into the conversion state. It checks how the engine calls it, then
// answers from the mode and the first code point alone, which lets Ctx::translit work out the same
// answer independently.
int fuzz_translit(uint32_t *result, size_t *result_len, const uint32_t *src, size_t src_len) {
  if (src_len == 0 || src_len % 4 != 0 || src_len > 32) {
    t_translit_fault = "transliteration source length " + std::to_string(src_len);
    return 0;
  }
  // Discarding and hex replacement take precedence over transliteration, as in Model::character,
  // so being asked while either is set is a fault.
  if (!(t_flags_now & NON_ID_TRANSLITERATE) || (t_flags_now & (NON_ID_DISCARD | NON_ID_REPLACE_HEX))) {
    t_translit_fault = "transliteration offered under flags " + std::to_string(t_flags_now);
    return 0;
  }
  // Touching each value lets a memory checker notice a source shorter than its stated length.
  uint32_t sum = 0;
  for (size_t i = 0; i < src_len / 4; ++i) sum += src[i];  // every source value is readable
  (void)sum;
  return translit_answer(t_translit_mode, src[0], result, result_len);
}

// ---- The model --------------------------------------------------------------

class Ctx {
 public:
  explicit Ctx(const Api &a) : api(a) {}
  const Api &api;

  // Big5 bytes of one legal code point (not NUL, not U+FEFF) converted alone;
  // none when the to-side lacks it.
  const std::optional<std::string> &single(uint32_t cp) {
    // The mapping is taken from iconvstr itself and remembered, so the model needs no tables. The
    // returned reference stays valid as the map grows, because unordered_map does not move its
    // elements.
    auto it = memo_.find(cp);
    if (it != memo_.end()) return it->second;
    char in[4], out[16];
    std::string s;
    put_be32(s, cp);
    memcpy(in, s.data(), 4);
    size_t il = 4, ol = sizeof out;
    // With flags 0 the return value tells the two cases apart: 0 means the character has a form, 4
    // means its four input bytes were non-identical and a ? was written.
    const size_t r = api.iconvstr(in, &il, out, &ol, 0);
    HK_CHECK(r != NONE && il == 0, "a single character converts");
    std::optional<std::string> v;
    if (r == 0) {
      v = std::string(out, sizeof out - ol);
    } else {
      HK_CHECK(r == 4 && sizeof out - ol == 1 && out[0] == '?', "a non-identical character alone gives ?");
    }
    return memo_.emplace(cp, v).first->second;
  }

  // Output of one to-side inc that a transliteration gives.
  std::optional<std::string> inc_bytes(uint32_t v) {
    // Indexed by the low part of the private value, in this order: U+00EA with U+0304, U+00EA with
    // U+030C, then U+00CA with the same two marks. The bytes must agree with composite_code.
    static const char *const composites[4] = {"\x88\xA3", "\x88\xA5", "\x88\x62", "\x88\x64"};
    // This must come before illegal_ucs4, which would reject these values as above 0x7FFFFFFF. For
    // example, 0xFFFF0002 gives 88 62.
    if (v >= 0xFFFF0000u) return v <= 0xFFFF0003u ? std::string(composites[v - 0xFFFF0000u], 2) : std::string("?");
    // ASCII is written directly, which also covers NUL, a value that single must not be given.
    if (v < 0x80) return std::string(1, static_cast<char>(v));
    if (illegal_ucs4(v) || v == 0xFEFF) return std::nullopt;
    return single(v);
  }

  // Recomputes what fuzz_translit answered and applies the acceptance rules to it. No value means
  // the answer was declined or refused, and Model::character then writes a single ?.
  std::optional<std::string> translit(uint32_t cp) {
    uint32_t r[8] = {};
    // A length that an answer leaves unset keeps this value and fails the test below.
    size_t len = ~size_t{0};
    if (translit_answer(t_translit_mode, cp, r, &len) == 0) return std::nullopt;
    if (len > 32 || len % 4 != 0) return std::nullopt;
    std::string s;
    for (size_t i = 0; i < len / 4; ++i) {
      auto b = inc_bytes(r[i]);
      // One unusable value throws away the whole answer, including the bytes already collected.
      if (!b) return std::nullopt;
      s += *b;
    }
    return s;
  }

 private:
  std::unordered_map<uint32_t, std::optional<std::string>> memo_;
};

// Negative so that it cannot be confused with EILSEQ or EINVAL, which are positive.
constexpr int NUL_STOP = -1;

struct ModelOut {
  std::string body;        // what the conversion writes
  std::string held_flush;  // what a flush at the end adds
  // Counts characters that are held or waiting too, as their input has been taken even though
  // nothing is written for them yet.
  size_t consumed = 0;
  int stop = 0;  // 0, EILSEQ, EINVAL or NUL_STOP
  // Counted in input bytes, so each such character adds 4.
  size_t nonid = 0;
  bool held = false;
};

// Expects one of the two composing letters and one of the two marks; step checks both before
// compose gets here.
std::string composite_code(uint32_t e, uint32_t mark) {
  if (e == 0xEA) return mark == 0x304 ? "\x88\xA3" : "\x88\xA5";
  return mark == 0x304 ? "\x88\x62" : "\x88\x64";
}

// The conversion in one call, character by character: a held U+00CA or
// U+00EA survives byte-order marks and illegal characters that are dropped
// or skipped, and anything else writes it first; with a restore flag every
// character that nothing is held before may begin a hex string. Each step
// moves past what it read, or stops the conversion.
class Model {
 public:
  Model(Ctx &c, const std::string &text, int flags, bool via, bool skip_illegal, bool translit_on)
      : c_(c),
        text_(text),
        n_(text.size()),
        flags_(flags),
        via_(via),
        skip_illegal_(skip_illegal),
        translit_on_(translit_on) {}

  // Works through whole characters until the text ends or a step stops, then moves a letter still
  // held into held_flush. That text is kept apart because a flush writes it while a reset drops
  // it.
  ModelOut run() {
    while (i_ < n_) {
      if (n_ - i_ < 4) {
        cut_end();
        break;
      }
      if (step(be32(text_.data() + i_)) == STOP) break;
    }
    m_.consumed = i_;
    if (held_ != 0) {
      m_.held = true;
      // This cannot mix with waiting hex characters: step writes the held letter before it tries
      // restore, so at most one of the two is pending at the end.
      m_.held_flush += *c_.single(held_);
    }
    return m_;
  }

 private:
  enum Action { NEXT, STOP, NOT_MINE };

  // The order of the tests is the rule. U+FEFF and illegal values come before the held letter is
  // touched, so U+00CA, U+FEFF, U+0304 still composes to 88 62. The held letter is written before
  // restore, so it precedes any restored byte.
  Action step(uint32_t v) {
    if (v == 0xFEFF) return skip();
    if (illegal_ucs4(v)) return illegal();
    if (held_ != 0 && (v == 0x304 || v == 0x30C)) return compose(v);
    write_held();
    if (flags_ & RESTORE_FLAGS) {
      const Action a = restore(v);
      if (a != NOT_MINE) return a;
    }
    if (v == 0) return nul();
    if (v == 0xCA || v == 0xEA) return hold(v);
    return character(v);
  }

  Action skip() {
    i_ += 4;
    return NEXT;
  }

  void write_held() {
    // Clearing held_ keeps the letter from being written again at the end of run.
    if (held_ != 0) {
      m_.body += *c_.single(held_);
      held_ = 0;
    }
  }

  // Fewer than four bytes left: illegal under the one-shot call's policies, else incomplete.
  void cut_end() {
    if (via_ && (flags_ & ILLEGAL_POLICIES)) {
      // When discarding, a held letter stays held, as with any dropped illegal character, and
      // reaches the output through held_flush.
      if (!(flags_ & ILLEGAL_DISCARD)) {
        write_held();
        if (flags_ & ILLEGAL_REPLACE_CHARS) m_.body += '?';
      }
      i_ = n_;
      return;
    }
    // i_ stays at the start of the cut character, so its one to three bytes count as not consumed.
    m_.stop = EINVAL;
  }

  Action illegal() {
    // Discarding wins over both replacements, and ? wins over hex. Only the replacements write
    // output, so only they force the held letter out first.
    if (flags_ & ILLEGAL_DISCARD) return skip();
    if (flags_ & (ILLEGAL_REPLACE_CHARS | ILLEGAL_REPLACE_HEX)) {
      write_held();
      m_.body += (flags_ & ILLEGAL_REPLACE_CHARS) ? std::string("?") : hex_replacement("IL--", text_.data() + i_, 4);
      return skip();
    }
    // Stands for a caller that gets EILSEQ and steps over four bytes itself; the state, and with
    // it a held letter, survives that.
    if (skip_illegal_) return skip();
    m_.stop = EILSEQ;
    return STOP;
  }

  Action compose(uint32_t mark) {
    m_.body += composite_code(held_, mark);
    held_ = 0;
    return skip();
  }

  // A restorable string: "IL--" or "NI--" (as the flags allow) and two hex digits.
  Action restore(uint32_t v) {
    const char *prefix = nullptr;
    if ((flags_ & NON_ID_RESTORE_HEX) && v == 'N') prefix = "NI--";
    if ((flags_ & ILLEGAL_RESTORE_HEX) && v == 'I') prefix = "IL--";
    if (prefix == nullptr) return NOT_MINE;
    int digit[2] = {0, 0};
    // k counts matched characters; v already matched the first. The loop ends at a mismatch, at
    // the sixth character, or when no whole character is left.
    size_t k = 1;
    for (; k < 6 && i_ + 4 * (k + 1) <= n_; ++k) {
      const uint32_t w = be32(text_.data() + i_ + 4 * k);
      // Positions 1 to 3 must equal the prefix, and positions 4 and 5 must be hex digits, which
      // are stored as they are tested.
      if (k < 4 ? w != static_cast<unsigned char>(prefix[k]) : (digit[k - 4] = hex_digit(w)) < 0) break;
    }
    if (k == 6) {
      // The byte goes out as it is, without conversion: the six characters NI--41 take 24 input
      // bytes and give the single byte 0x41.
      m_.body += static_cast<char>(digit[0] * 16 + digit[1]);
      i_ += 24;
      return NEXT;
    }
    // If character k is wholly present, the loop broke on a mismatch, so the first letter is
    // ordinary text and nothing has been consumed.
    if (i_ + 4 * (k + 1) <= n_) return NOT_MINE;
    // The input ends inside the string: its characters wait, and a flush
    // writes them as text.
    for (size_t j = 0; j < k; ++j) m_.held_flush += static_cast<char>(be32(text_.data() + i_ + 4 * j));
    i_ += 4 * k;
    // One to three bytes remain after the waiting characters, so the input also ends inside a
    // character.
    if (i_ < n_) m_.stop = EINVAL;
    return STOP;
  }

  // A stream converts NUL like any other character. The one-shot call drops it under
  // ICONVSTR_SKIP_NUL and otherwise stops in front of it, leaving it unconsumed.
  Action nul() {
    if (!via_) {
      m_.body += '\0';
    } else if (!(flags_ & ICONVSTR_SKIP_NUL)) {
      m_.stop = NUL_STOP;
      return STOP;
    }
    return skip();
  }

  // The letter counts as consumed although nothing is written, because its bytes depend on the
  // character that follows.
  Action hold(uint32_t letter) {
    held_ = letter;
    return skip();
  }

  Action character(uint32_t v) {
    // step has already taken out NUL, U+FEFF and illegal values, which single does not accept.
    if (const auto &b = c_.single(v)) {
      m_.body += *b;
      return skip();
    }
    // Counted before the policy is chosen, so a discarded or transliterated character counts as
    // well.
    m_.nonid += 4;
    if (flags_ & NON_ID_DISCARD) {
    } else if (flags_ & NON_ID_REPLACE_HEX) {
      m_.body += hex_replacement("NI--", text_.data() + i_, 4);
    } else if (translit_on_) {
      auto t = c_.translit(v);
      m_.body += t ? *t : std::string("?");
    } else {
      m_.body += '?';
    }
    return skip();
  }

  Ctx &c_;
  // A reference, so the string must outlive the Model. A temporary passed to model() is fine,
  // since the run finishes within the same expression.
  const std::string &text_;
  const size_t n_;
  const int flags_;
  // via_ selects the rules of the one-shot call for NUL and a cut end; false means the streaming
  // rules.
  const bool via_, skip_illegal_, translit_on_;
  ModelOut m_;
  uint32_t held_ = 0;  // U+00CA or U+00EA while one is held
  size_t i_ = 0;
};

ModelOut model(Ctx &c, const std::string &text, int flags, bool via, bool skip_illegal, bool translit_on) {
  return Model(c, text, flags, via, skip_illegal, translit_on).run();
}

// ---- Driving _icv_iconv -------------------------------------------------------

using Conv = ConvOf<Api>;

// Owns one conversion descriptor and closes it. Copying is barred because two owners would close
// it twice.
class Handle {
 public:
  Handle(const Api &api, int flags, bool plain_open, int tmode) : api_(api) {
    cd_ = plain_open ? api.open() : api.open_attr(flags, nullptr);
    if (cd_ == reinterpret_cast<void *>(-1) || cd_ == nullptr) {
      cd_ = nullptr;
      fail("open failed");
    }
    // A plain open takes no flags, so they are set afterwards. On failure the descriptor is closed
    // by hand, since a destructor does not run for an object whose constructor is left early.
    if (plain_open && flags != 0 && api.iconvctl(cd_, CTL_SET_FLAGS, &flags) != 0) {
      api.close(cd_);
      cd_ = nullptr;
      fail("set flags after a plain open");
    }
    // The handle is the state; the harness puts its own transliteration in.
    state()->translit_fn = tmode != 0 ? fuzz_translit : nullptr;
  }
  ~Handle() {
    if (cd_ != nullptr) api_.close(cd_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  void *cd() const { return cd_; }
  iconv_state *state() const { return static_cast<iconv_state *>(cd_); }

 private:
  const Api &api_;
  void *cd_;
};

// These rules hold after every call, failed ones included. Five is the limit for waiting hex
// characters because the sixth completes the string.
void check_state(const iconv_state *st, int flags) {
  HK_CHECK(st->flags == flags, "a call leaves the flags alone");
  HK_CHECK(st->comp_buf_len <= 1, "at most one composite code point held");
  HK_CHECK(st->comp_buf_len == 0 || st->comp_buf[0] == 0xCA || st->comp_buf[0] == 0xEA, "held code point starts a row");
  HK_CHECK(st->hex_buf_len <= 5, "at most five hex characters wait");
}

// Makes one conversion call on private copies of the piece and checks everything a single call can
// show: pointers, counts, errno, result and state. The output is appended to *out even when the
// call fails, since a stopped call has still delivered what it wrote.
CallOut convert_call(const Conv &conv, void *cd, const std::string &text, size_t from, size_t len, size_t room,
                     int flags, std::string *out) {
  auto in = exact_copy(text.data() + from, len);
  std::unique_ptr<char[]> ob(new char[room]);
  char *ip = in.get(), *op = ob.get();
  size_t il = len, ol = room;
  t_flags_now = flags;
  t_translit_fault.clear();
  errno = ERRNO_SENTINEL;
  const size_t r = conv(cd, &ip, &il, &op, &ol);
  // Saved at once, before a later library call can change it.
  const int e = errno;
  const auto *st = static_cast<const iconv_state *>(cd);
  HK_CHECK(t_translit_fault.empty(), t_translit_fault);
  const CallView v{in.get(), len, ip, il, ob.get(), room, op, ol};
  check_moves(v, text.data() + from);
  const size_t used = len - il;
  if (tracing())
    fprintf(stderr, "%s: ret %zd errno %d in %zu/%zu out %zu/%zu held %zu hex %zu\n", t_where.c_str(),
            static_cast<ssize_t>(r), r == NONE ? e : 0, used, len, room - ol, room, st->comp_buf_len, st->hex_buf_len);
  check_result(v, r, e, st);
  if (r == NONE) {
    if (e == EINVAL) HK_CHECK(il > 0 && il < 4, "EINVAL only for an incomplete last character");
    if (e == EILSEQ) {
      // The length test comes first, as be32 needs four readable bytes at ip.
      HK_CHECK(il >= 4 && illegal_ucs4(be32(ip)), "EILSEQ stops at an illegal character");
      HK_CHECK(!(flags & ILLEGAL_POLICIES), "EILSEQ only without an illegal-character policy");
    }
  } else {
    HK_CHECK(r % 4 == 0 && r <= used, "result counts non-identical input bytes");
  }
  // This applies even to input that would write nothing, such as a lone U+FEFF.
  if (room == 0 && len > 0) HK_CHECK(r == NONE && e == E2BIG && used == 0, "no room: E2BIG, nothing consumed");
  check_state(st, flags);
  out->append(ob.get(), room - ol);
  return {r, e, used, room - ol};
}

// parse_plan casts two input bits straight to these values, so there must be exactly four,
// numbered 0 to 3.
enum EndAction { END_FLUSH, END_RESET, END_RESET_NULL_OUT, END_FLUSH_NULL_IN };

// Asks for held output through either form of flush: no input pointer at all, or a pointer to a
// null one. il starts at a marker value so that check_flush can examine it afterwards.
CallOut flush_call(const Conv &conv, void *cd, int how, size_t room, int flags, std::string *out) {
  std::unique_ptr<char[]> ob(new char[room]);
  char *op = ob.get();
  size_t ol = room;
  size_t il = FLUSH_IN_LEFT;
  char *null_in = nullptr;
  t_flags_now = flags;
  const size_t r = how == END_FLUSH_NULL_IN ? conv(cd, &null_in, &il, &op, &ol) : conv(cd, nullptr, &il, &op, &ol);
  const int e = errno;
  const auto *st = static_cast<const iconv_state *>(cd);
  if (tracing())
    fprintf(stderr, "%s: flush ret %zd out %zu/%zu\n", t_where.c_str(), static_cast<ssize_t>(r), room - ol, room);
  check_flush(il, ob.get(), room, op, ol, r, e);
  if (r == 0) HK_CHECK(st->comp_buf_len == 0 && st->hex_buf_len == 0, "a flush writes everything held");
  check_state(st, flags);
  out->append(ob.get(), room - ol);
  // errno has no meaning after success, so 0 is stored to keep recorded calls comparable.
  return {r, r == 0 ? 0 : e, 0, room - ol};
}

// Covers both forms of reset: all arguments null, or a null output pointer with counts present.
// The counts 3 and 5 are there only to show that they come back unchanged.
CallOut reset_call(const Conv &conv, void *cd, int how, int flags) {
  errno = ERRNO_SENTINEL;
  size_t r;
  if (how == END_RESET) {
    r = conv(cd, nullptr, nullptr, nullptr, nullptr);
  } else {
    char *null_out = nullptr;
    size_t il = 3, ol = 5;
    r = conv(cd, nullptr, &il, &null_out, &ol);
    HK_CHECK(il == 3 && ol == 5 && null_out == nullptr, "a reset touches no count");
  }
  HK_CHECK(r == 0, "a reset returns 0");
  HK_CHECK(errno == ERRNO_SENTINEL, "a reset leaves errno alone");
  const auto *st = static_cast<const iconv_state *>(cd);
  HK_CHECK(st->comp_buf_len == 0 && st->hex_buf_len == 0, "a reset drops what is held");
  check_state(st, flags);
  return {0, 0, 0, 0};
}

struct Stream {
  std::string out;
  // Moves by what the calls consume and also by the four bytes a caller steps over after EILSEQ.
  size_t consumed = 0;
  bool comparable = true;  // no flag change, mid-stream flush or reset
  bool any_failure = false;
  // A failing call returns no count, so this sums successful calls only; it is compared across
  // different splits only when no call failed.
  size_t nonid = 0;
  std::vector<CallOut> calls;
  int flags = 0;
};

// Brings a conversion back to its initial state. A reset takes one call; a flush is repeated with
// more room until it succeeds, and the output of every try is kept.
void end_stream(const Conv &conv, void *cd, int how, size_t room, Stream *s) {
  if (how == END_RESET || how == END_RESET_NULL_OUT) {
    s->calls.push_back(reset_call(conv, cd, how, s->flags));
    return;
  }
  for (int tries = 0;; ++tries) {
    t_where = "flush " + std::to_string(tries) + " room " + std::to_string(room);
    const CallOut c = flush_call(conv, cd, how, room, s->flags, &s->out);
    s->calls.push_back(c);
    if (c.ret == 0) return;
    // Starting from 1 the room goes 1, 3, 7, 15, 31, 63, 127, so the loop ends at the latest with
    // the 127-byte try.
    HK_CHECK(room < 64, "a flush with 64 bytes of room fits");
    room = room * 2 + 1;
  }
}

struct Plan {
  int flags = 0;
  bool plain_open = false;
  int tmode = 0;
  int end = END_FLUSH;
  std::string ctl;
  std::string text;
};

// The input starts with two bytes of flags, an option byte and a length byte with that many
// control bytes; the rest is text. An option byte of 0x93 gives transliteration mode 3, END_RESET,
// an attribute open and raw text.
Plan parse_plan(const uint8_t *data, size_t size) {
  Reader r(data, size);
  Plan p;
  p.flags = make_flags(r.u16());
  const uint8_t opt = r.u8();
  p.tmode = opt & 0x0F;
  p.end = (opt >> 4) & 3;
  p.plain_open = (opt & 0x40) != 0;
  p.ctl = r.take(r.u8());
  p.text = decode_text(r, (opt & 0x80) != 0);
  return p;
}

// value and expect differ for the on/off requests: value is 0 or 1, while the flags read back are
// the full set.
void set_flags(const Api &api, void *cd, int request, int value, int expect) {
  HK_CHECK(api.iconvctl(cd, request, &value) == 0, "a set request succeeds");
  int got = 0;
  HK_CHECK(api.iconvctl(cd, CTL_GET_FLAGS, &got) == 0 && got == expect, "the flags read back");
}

void check_get_requests(const Api &api, void *cd, int flags) {
  int v = -1;
  HK_CHECK(api.iconvctl(cd, CTL_GET_FLAGS, &v) == 0 && v == flags, "request 1");
  // The answer is 1 if either bit of 0x900 is set, though the set request changes both together.
  HK_CHECK(api.iconvctl(cd, CTL_GET_DISCARD, &v) == 0 && v == ((flags & 0x900) != 0), "request 2");
  HK_CHECK(api.iconvctl(cd, CTL_GET_TRANSLITERATE, &v) == 0 && v == ((flags & NON_ID_TRANSLITERATE) != 0), "request 3");
  HK_CHECK(api.iconvctl(cd, CTL_GET_TRIVIAL, &v) == 0 && v == 0, "request 7");
}

// A control operation of the plan: flag changes through each set request,
// get requests, an unknown request, a flush or a reset in the middle.
void control_op(const Api &api, const Conv &conv, Handle &h, Reader &ctl, uint8_t op, Stream &s) {
  const int before = s.flags;
  switch (op) {
    case 0xF4: {
      const int v = ctl.u8() & 1;
      s.flags = v ? (s.flags | 0x900) : (s.flags & ~0x900);
      set_flags(api, h.cd(), CTL_SET_DISCARD, v, s.flags);
      break;
    }
    case 0xF5: {
      const int v = ctl.u8() & 1;
      s.flags = v ? (s.flags | NON_ID_TRANSLITERATE) : (s.flags & ~NON_ID_TRANSLITERATE);
      set_flags(api, h.cd(), CTL_SET_TRANSLITERATE, v, s.flags);
      break;
    }
    case 0xF6: check_get_requests(api, h.cd(), s.flags); break;
    case 0xF7:
      // The room is any byte value, so the flush may begin with no room at all and grow from
      // there.
      end_stream(conv, h.cd(), END_FLUSH, ctl.u8(), &s);
      // The flush forces out a letter or hex characters that the next piece might have completed,
      // so the output may rightly differ from a one-call conversion.
      s.comparable = false;
      break;
    case 0xF8:
      end_stream(conv, h.cd(), (ctl.u8() & 1) ? END_RESET : END_RESET_NULL_OUT, 0, &s);
      s.comparable = false;
      break;
    case 0xF9: {
      // The last entry is the smallest int, written as a subtraction because 2147483648 does not
      // fit an int literal.
      static constexpr int bad[4] = {0, 8, -1, -2147483647 - 1};
      int v = 0;
      errno = 0;
      HK_CHECK(api.iconvctl(h.cd(), bad[ctl.u8() % 4], &v) == -1 && errno == ENOTSUP, "unknown request");
      // The refused request must have left the flags as they were.
      check_get_requests(api, h.cd(), s.flags);
      break;
    }
    // Codes 0xF0 to 0xF3 replace the whole set of flags.
    default:
      s.flags = make_flags(ctl.u16());
      set_flags(api, h.cd(), CTL_SET_FLAGS, s.flags, s.flags);
      break;
  }
  // Setting the same flags again leaves the stream comparable.
  if (s.flags != before) s.comparable = false;
}

// EILSEQ: skip the character, or change the flags so that it is dealt with.
void answer_eilseq(const Api &api, Handle &h, Reader &ctl, Stream &s) {
  // With no control bytes left the answer is to skip, which guarantees progress.
  const uint8_t how = ctl.empty() ? 1 : ctl.u8();
  if (how % 4 != 0) {
    s.consumed += 4;
    return;
  }
  static constexpr int fixes[3] = {ILLEGAL_DISCARD, ILLEGAL_REPLACE_CHARS, ILLEGAL_REPLACE_HEX};
  // The position is not moved, so the next call meets the same character under the new policy. A
  // control byte of 4 picks index 1, ILLEGAL_REPLACE_CHARS.
  s.flags |= fixes[(how / 4) % 3];
  set_flags(api, h.cd(), CTL_SET_FLAGS, s.flags, s.flags);
  s.comparable = false;
}

// The input's calls on one conversion, as a caller makes them.
Stream run_stream(const Api &api, const Conv &conv, Handle &h, const Plan &p) {
  // Each round takes one control byte: 0xF0 to 0xF9 is a control operation, anything else a
  // conversion call on a piece of the text. Once the control bytes run out, 0xEF is used for every
  // further round.
  Stream s;
  s.flags = p.flags;
  Reader ctl(p.ctl);
  const size_t total = p.text.size();
  Cursor k;
  for (size_t n = 0;; ++n) {
    HK_CHECK(n < 4 * total + 600, "the stream comes to an end");
    // The test on n lets even an empty text have one operation.
    if (n > 0 && s.consumed == total) break;
    const uint8_t op = ctl.empty() ? 0xEF : ctl.u8();
    t_where = "op " + std::to_string(n) + " code " + std::to_string(op);
    if (op >= 0xF0 && op <= 0xF9) {
      control_op(api, conv, h, ctl, op, s);
      continue;
    }
    const size_t room = next_piece(ctl, op, total, s.consumed, k);
    t_where += " in " + std::to_string(s.consumed) + "+" + std::to_string(k.avail - s.consumed) + " room " +
               std::to_string(room) + " flags " + std::to_string(s.flags);
    const CallOut c = convert_call(conv, h.cd(), p.text, s.consumed, k.avail - s.consumed, room, s.flags, &s.out);
    s.calls.push_back(c);
    s.consumed += c.in_used;
    const bool no_progress = c.in_used == 0 && c.out_used == 0 && k.avail > s.consumed && room > 0;
    // Counts E2BIG calls in a row that moved nothing despite having some room; any other result
    // starts the count again.
    k.stuck = c.ret == NONE && c.err == E2BIG && no_progress ? k.stuck + 1 : 0;
    HK_CHECK(k.stuck <= 8, "E2BIG with 128 bytes of room and no progress");
    if (c.ret != NONE) {
      s.nonid += c.ret;
      continue;
    }
    s.any_failure = true;
    if (c.err == E2BIG) continue;
    if (c.err == EINVAL) {
      if (k.avail == total) break;  // the input ends inside a character
      // More text exists, so the cut character is not final; the flag tells next_piece that the
      // same bytes alone will not do.
      k.need_input = true;
      continue;
    }
    answer_eilseq(api, h, ctl, s);
  }
  // Beginning with one byte of room makes a flush of anything longer go through E2BIG and
  // continue.
  end_stream(conv, h.cd(), p.end, 1, &s);
  return s;
}

// All the input in one call with ample room; illegal characters are skipped.
Stream run_one_call(const Conv &conv, Handle &h, const Plan &p) {
  Stream s;
  s.flags = p.flags;
  const size_t total = p.text.size();
  for (int n = 0;; ++n) {
    const size_t len = total - s.consumed;
    t_where = "one call " + std::to_string(n) + " at " + std::to_string(s.consumed);
    // Eight output bytes per input byte is enough: a four-byte character has 32, while hex
    // replacement takes 24 and eight transliterated code points at most 16.
    const CallOut c = convert_call(conv, h.cd(), p.text, s.consumed, len, 8 * len + 64, s.flags, &s.out);
    s.calls.push_back(c);
    s.consumed += c.in_used;
    if (c.ret != NONE) {
      s.nonid += c.ret;
      break;
    }
    s.any_failure = true;
    HK_CHECK(c.err != E2BIG, "ample room never gives E2BIG");
    if (c.err == EINVAL) break;
    // convert_call has checked that four bytes remain at an EILSEQ, so this stays within the text
    // and each repeat gets nearer the end.
    s.consumed += 4;
  }
  end_stream(conv, h.cd(), p.end, 64, &s);
  return s;
}

}  // namespace

void run_iconv(const Api &api, const uint8_t *data, size_t size) {
  const Plan p = parse_plan(data, size);
  // Must be set before any conversion, because both the callback and the model read it.
  t_translit_mode = p.tmode;
  t_where.clear();
  Ctx ctx(api);
  const Conv fast{&api, false}, generic{&api, true};

  Handle h(api, p.flags, p.plain_open, p.tmode);
  const Stream s = run_stream(api, fast, h, p);
  {
    // A second handle starts from a fresh state, so both engines see the same sequence of calls
    // from the same beginning.
    Handle hg(api, p.flags, p.plain_open, p.tmode);
    const Stream g = run_stream(api, generic, hg, p);
    t_where.clear();
    compare_streams(s, g, "generic engine");
  }
  // Opened with attributes whatever the plan says, so a plan with a plain open also compares the
  // two ways of opening.
  Handle hr(api, p.flags, false, p.tmode);
  const Stream one = run_one_call(fast, hr, p);
  t_where.clear();
  // A comparable stream never changed its flags, so h still has those of the plan and can be used
  // again below.
  if (s.comparable) {
    HK_CHECK(s.out == one.out, "streamed output equals one-call output: " + shown(s.out) + " vs " + shown(one.out));
    HK_CHECK(s.consumed == one.consumed, "streamed and one-call conversions stop at the same place");
    if (!s.any_failure && !one.any_failure) HK_CHECK(s.nonid == one.nonid, "same non-identical count");
    // After the flush or reset the conversion is as new.
    const Stream again = run_one_call(fast, h, p);
    t_where.clear();
    compare_streams(again, one, "conversion after the end of a stream");
  }
  {
    const bool translit_on = (p.flags & NON_ID_TRANSLITERATE) && p.tmode != 0;
    const ModelOut m = model(ctx, p.text, p.flags, false, true, translit_on);
    // After a reset what was held is gone, so held_flush belongs to the expected output only when
    // the plan ends in a flush.
    const bool flushed = p.end == END_FLUSH || p.end == END_FLUSH_NULL_IN;
    const std::string expect = m.body + (flushed ? m.held_flush : std::string());
    HK_CHECK(one.out == expect, "one-call output equals the model: " + shown(one.out) + " vs " + shown(expect));
    HK_CHECK(one.consumed == m.consumed, "one-call conversion stops where the model does");
    if (!one.any_failure) HK_CHECK(one.nonid == m.nonid, "non-identical count equals the model");
  }
}

namespace {

// Makes one iconvstr call with exact-size buffers, checks the rules that need no model, and
// returns the result with what was written, on failure too.
StrOut call_iconvstr(const Api &api, const std::string &text, size_t room, int flags) {
  auto in = exact_copy(text.data(), text.size());
  std::unique_ptr<char[]> out(new char[room]);
  size_t il = text.size(), ol = room;
  errno = ERRNO_SENTINEL;
  const size_t r = api.iconvstr(in.get(), &il, out.get(), &ol, flags);
  const int e = errno;
  if (tracing())
    fprintf(stderr, "iconvstr flags %d room %zu: ret %zd errno %d in left %zu out %s\n", flags, room,
            static_cast<ssize_t>(r), e, il, shown(std::string(out.get(), room - ol)).c_str());
  HK_CHECK(memcmp(in.get(), text.data(), text.size()) == 0, "input is left unchanged");
  HK_CHECK(il <= text.size() && ol <= room, "counts only shrink");
  if (r == NONE) {
    HK_CHECK(e == E2BIG || e == EILSEQ || e == EINVAL, "failure errno " + std::to_string(e));
    if (e == EILSEQ) HK_CHECK(!(flags & ILLEGAL_REPLACE_CHARS), "EILSEQ only without ILLEGAL_REPLACE_CHARS");
    if (e == EINVAL) HK_CHECK(!(flags & ILLEGAL_REPLACE_CHARS) && il > 0 && il < 4, "EINVAL for a cut last character");
  } else {
    HK_CHECK(r % 4 == 0, "result counts non-identical input bytes");
  }
  return {r, r == NONE ? e : 0, il, std::string(out.get(), room - ol)};
}

}  // namespace

void run_iconvstr(const Api &api, const uint8_t *data, size_t size) {
  Reader r(data, size);
  // Any 32-bit value is passed on, while the model sees only the two lowest bits, so the checks
  // require the other bits to have no effect.
  const int flags = static_cast<int>(r.u32());
  const uint16_t room_sel = r.u16();
  const uint8_t mode = r.u8();
  const std::string text = decode_text(r, (mode & 0x80) != 0);
  t_where.clear();
  Ctx ctx(api);
  const ModelOut m = model(ctx, text, flags & 3, true, false, false);
  const std::string full = m.body + m.held_flush;

  // One byte more than needed: output that ends exactly at the room with input left is E2BIG.
  const StrOut a = call_iconvstr(api, text, full.size() + 1 + (mode & 0x1F), flags);
  HK_CHECK(a.out == full, "output equals the model: " + shown(a.out) + " vs " + shown(full));
  HK_CHECK(a.in_left == text.size() - m.consumed, "stops where the model does");
  // A stop at NUL or at the end of the text is a success and returns the non-identical count.
  if (m.stop == EILSEQ || m.stop == EINVAL) {
    HK_CHECK(a.ret == NONE && a.err == m.stop, "fails as the model does");
  } else {
    HK_CHECK(a.ret == m.nonid, "result equals the model's non-identical count");
  }

  // Ranges from 0 to three bytes beyond the full output, so both sides of the exact fit are tried:
  // a 5-byte output gives rooms 0 to 8.
  const size_t room = room_sel % (full.size() + 4);
  t_where = "room " + std::to_string(room);
  const StrOut b = call_iconvstr(api, text, room, flags);
  if (b.ret == NONE && b.err == E2BIG) {
    HK_CHECK(full.size() >= room, "E2BIG only when the output does not fit");
    HK_CHECK(b.in_left >= a.in_left, "E2BIG stops no later");
    HK_CHECK(b.out.size() <= room, "output fits");
    // Whole characters up to the reported position. A code point held there
    // went out when the next character broke it in the same step.
    const size_t pos = text.size() - b.in_left;
    const ModelOut head = model(ctx, text.substr(0, pos), flags & 3, true, false, false);
    HK_CHECK(b.out == head.body || b.out == head.body + head.held_flush,
             "E2BIG output is what precedes the reported position: " + shown(b.out) + " vs " + shown(head.body));
    // Going on from the reported position loses nothing.
    const ModelOut rest = model(ctx, text.substr(pos), flags & 3, true, false, false);
    // The rest is modelled with nothing held, so the reported position must not fall between a
    // held letter and its mark: U+0304 alone would not give the composite's bytes.
    HK_CHECK(b.out + rest.body + rest.held_flush == full && pos + rest.consumed == m.consumed,
             "output after E2BIG and the rest converted make the whole");
  } else {
    HK_CHECK(b.ret == a.ret && b.err == a.err && b.in_left == a.in_left, "with enough room: as with ample room");
    HK_CHECK(b.out == a.out, "with enough room: same output");
  }
}

namespace {

// ret is the expected return value: bytes used, 0 for NUL, or -1. eilseq separates a bad sequence
// from one that is only incomplete, where errno must stay untouched.
struct MbExpect {
  int ret;
  bool eilseq;
  uint32_t wc;
};

// The dense code by position: 157 trail positions per lead byte from 0x100.
MbExpect dense_of(const std::string &b) {
  if (b.empty()) return {-1, false, 0};
  const auto b0 = static_cast<unsigned char>(b[0]);
  if (b0 < 0x80) return {b0 != 0 ? 1 : 0, false, b0};
  if (b0 == 0x80 || b0 == 0xFF) return {-1, true, 0};
  // A valid lead byte alone is incomplete, not illegal.
  if (b.size() == 1) return {-1, false, 0};
  const auto b1 = static_cast<unsigned char>(b[1]);
  uint32_t pos;
  // Trail bytes 0x40 to 0x7E are positions 0 to 62 and 0xA1 to 0xFE are 63 to 156, which makes
  // 157.
  if (b1 >= 0x40 && b1 <= 0x7E) pos = b1 - 0x40u;
  else if (b1 >= 0xA1 && b1 <= 0xFE) pos = 63u + (b1 - 0xA1u);
  else return {-1, true, 0};
  // For 88 62 this is 0x100 + 7 * 157 + 34 = 0x56D.
  return {2, false, 0x100u + (b0 - 0x81u) * 157u + pos};
}

// The inverse of dense_of. Codes 0x80 to 0xFF have no bytes, and 0x4E45 is the last code: 19781 =
// 125 * 157 + 156, which gives FE FE.
std::optional<std::string> bytes_of(uint32_t wc) {
  if (wc < 0x80) return std::string(1, static_cast<char>(wc));
  if (wc < 0x100 || wc > 0x4E45) return std::nullopt;
  const uint32_t d = wc - 0x100, pos = d % 157;
  std::string s;
  s += static_cast<char>(0x81 + d / 157);
  s += static_cast<char>(pos < 63 ? 0x40 + pos : 0xA1 + (pos - 63));
  return s;
}

void check_mb(const Api &api, const std::string &bytes, bool null_pwc);

void check_wc(const Api &api, uint32_t wc) {
  std::unique_ptr<char[]> o(new char[2]);
  // A fill pattern shows whether a byte was written: both must survive a failure, and the second
  // must survive a one-byte result.
  o[0] = o[1] = 0x5A;
  errno = ERRNO_SENTINEL;
  const int k = api.wctomb(nullptr, o.get(), wc);
  HK_CHECK(errno == ERRNO_SENTINEL, "__wctomb_dense_big5hk never sets errno");
  const auto want = bytes_of(wc);
  if (!want) {
    HK_CHECK(k == -1 && o[0] == 0x5A && o[1] == 0x5A, "no form: -1, nothing written, wc " + std::to_string(wc));
    return;
  }
  HK_CHECK(k == static_cast<int>(want->size()) && memcmp(o.get(), want->data(), want->size()) == 0,
           "bytes of wc " + std::to_string(wc));
  if (k == 1) HK_CHECK(o[1] == 0x5A, "one byte written");
  HK_CHECK(api.wctomb(nullptr, nullptr, wc) == 0, "null s gives 0");
  // Back to the same code.
  auto b = exact_copy(o.get(), static_cast<size_t>(k));
  uint32_t back = 0xDEADBEEF;
  const int m = api.mbtowc(nullptr, &back, b.get(), static_cast<size_t>(k));
  // NUL reads back with a return of 0 although it takes one byte.
  HK_CHECK(m == (wc == 0 ? 0 : k) && back == wc, "round trip of wc " + std::to_string(wc));
}

void check_mb(const Api &api, const std::string &bytes, bool null_pwc) {
  auto b = exact_copy(bytes.data(), bytes.size());
  uint32_t wc = 0xDEADBEEF;
  errno = ERRNO_SENTINEL;
  const int r = api.mbtowc(nullptr, null_pwc ? nullptr : &wc, b.get(), bytes.size());
  const int e = errno;
  const MbExpect x = dense_of(bytes);
  const std::string what = " for " + shown(bytes);
  HK_CHECK(r == x.ret, "result" + what);
  HK_CHECK(e == (x.eilseq ? EILSEQ : ERRNO_SENTINEL), "errno" + what);
  // A failing call must leave the marker value in place.
  if (!null_pwc) HK_CHECK(wc == (x.ret >= 0 ? x.wc : 0xDEADBEEF), "stored code" + what);
  if (x.ret < 0) return;
  std::unique_ptr<char[]> o(new char[2]);
  const int k = api.wctomb(nullptr, o.get(), x.wc);
  // NUL returns 0 but occupies one byte. Only the first character is compared, as the input may
  // have bytes after it.
  const size_t len = x.ret == 0 ? 1 : static_cast<size_t>(x.ret);
  HK_CHECK(k == static_cast<int>(len) && memcmp(o.get(), bytes.data(), len) == 0, "round trip" + what);
}

}  // namespace

// Each operation byte picks a check: its low two bits choose bytes to code, any code to bytes, or
// codes near an edge. The higher bits give the byte checks their length and null-pointer variants.
void run_dense(const Api &api, const uint8_t *data, size_t size) {
  Reader r(data, size);
  t_where.clear();
  while (!r.empty()) {
    const uint8_t op = r.u8();
    switch (op % 4) {
      case 0:
      case 1: {
        const size_t n = (op >> 2) % 4;
        std::string bytes = r.take(n);
        // Pads with NUL when the input runs out, so the length is still the one asked for.
        bytes.resize(n, '\0');
        if (op & 0x80) {
          uint32_t wc = 7;
          HK_CHECK(api.mbtowc(nullptr, &wc, nullptr, n) == 0 && wc == 7, "null s gives 0");
        }
        check_mb(api, bytes, (op & 0x40) != 0);
        break;
      }
      case 2: check_wc(api, r.u32()); break;
      default: {
        // Edges of the code: 0x13E and 0x13F are the trail bytes 0x7E and 0xA1, 0x19C and 0x19D
        // the change from lead byte 0x81 to 0x82, and 0x4E45 and 0x4E46 the end of the range.
        static constexpr uint32_t edges[] = {0,      0x7F,   0x80,    0xFF,   0x100,      0x13E,
                                             0x13F,  0x19C,  0x19D,   0x56D,  0x1677,     0x4DA9,
                                             0x4E45, 0x4E46, 0x10000, 0xFFFF, 0x80000000, 0xFFFFFFFF};
        const uint32_t base = edges[r.u8() % (sizeof edges / sizeof edges[0])];
        // The offset runs from -128 to 127 and the unsigned sum wraps, so 0 with -1 tests
        // 0xFFFFFFFF.
        check_wc(api, base + static_cast<uint32_t>(static_cast<int8_t>(r.u8())));
        break;
      }
    }
  }
}

}  // namespace hkfuzz
