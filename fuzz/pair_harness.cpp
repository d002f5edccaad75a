// Harness of the UTF-8 and decoding pairs. The input picks the flags, how the
// text is cut into calls, each call's output room, how EILSEQ is answered and
// how the stream ends; the text itself is raw bytes of the pair's input
// encoding, since that is what a decoder meets in the wild. Checked:
//   - every call against the iconv contract;
//   - the same calls through _generic_iconv give the same results;
//   - the streamed output equals one call with ample room;
//   - the one-shot call equals one open + call + flush + close;
//   - hex replacement there and hex restore back give the input bytes.
#include "fuzz/pair_harness.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz/check.h"
#include "tests/support/text.h"

namespace hkfuzz {
namespace {

constexpr int HEX_OUT = ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX;
constexpr int HEX_BACK = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;

// Bytes a reader may leave unread at the end with EINVAL: a cut character.
size_t longest_cut(Side s) { return s == Side::UTF8 ? 3 : s == Side::BIG5 ? 1 : 3; }

std::string question_mark(Side s) { return s == Side::UCS4BE ? std::string("\0\0\0?", 4) : std::string("?"); }

int make_flags(uint16_t v) {
  static constexpr int bits[8] = {ILLEGAL_REPLACE_CHARS, ILLEGAL_DISCARD,    ILLEGAL_REPLACE_HEX, ILLEGAL_RESTORE_HEX,
                                  NON_ID_DISCARD,        NON_ID_REPLACE_HEX, NON_ID_RESTORE_HEX,  NON_ID_TRANSLITERATE};
  int f = 0;
  for (int i = 0; i < 8; ++i)
    if (v >> i & 1) f |= bits[i];
  return f;
}

// ---- Calls ------------------------------------------------------------------

using Conv = ConvOf<PairApi>;

class Handle {
 public:
  Handle(const PairApi &api, int flags) : api_(api), cd_(api.open_attr(flags, nullptr)) {
    if (cd_ == reinterpret_cast<void *>(-1) || cd_ == nullptr) {
      cd_ = nullptr;
      fail("open failed");
    }
  }
  ~Handle() {
    if (cd_ != nullptr) api_.close(cd_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  void *cd() const { return cd_; }

 private:
  const PairApi &api_;
  void *cd_;
};

struct Stream {
  std::string out;
  size_t consumed = 0;
  bool any_failure = false;
  int last_err = 0;  // of the call that ended the input, 0 when it succeeded
  size_t nonid = 0;
  std::vector<CallOut> calls;
};

CallOut convert_call(const Conv &conv, void *cd, const std::string &text, size_t from, size_t len, size_t room,
                     int flags, Side side, std::string *out) {
  auto in = exact_copy(text.data() + from, len);
  std::unique_ptr<char[]> ob(new char[room == 0 ? 1 : room]);
  char *ip = in.get(), *op = ob.get();
  size_t il = len, ol = room;
  errno = ERRNO_SENTINEL;
  const size_t r = conv(cd, &ip, &il, &op, &ol);
  const int e = errno;
  const auto *st = static_cast<const iconv_state *>(cd);
  const CallView v{in.get(), len, ip, il, ob.get(), room, op, ol};
  check_moves(v, text.data() + from);
  const size_t used = len - il;
  if (tracing())
    fprintf(stderr, "%s: ret %zd errno %d in %zu/%zu out %zu/%zu\n", t_where.c_str(), static_cast<ssize_t>(r),
            r == NONE ? e : 0, used, len, room - ol, room);
  check_result(v, r, e, st);
  if (r == NONE) {
    if (e == EINVAL) HK_CHECK(il > 0 && il <= longest_cut(side), "EINVAL only for a character cut by the end");
    if (e == EILSEQ) {
      HK_CHECK(il > 0, "EILSEQ stops at a character");
      HK_CHECK(!(flags & ILLEGAL_POLICIES), "EILSEQ only without an illegal-input policy");
    }
  } else {
    HK_CHECK(r <= used, "result counts non-identical input bytes");
  }
  HK_CHECK(st->flags == flags, "a call leaves the flags alone");
  out->append(ob.get(), room - ol);
  return {r, r == NONE ? e : 0, used, room - ol};
}

enum EndAction { END_FLUSH, END_FLUSH_NULL_IN, END_RESET, END_RESET_NULL_OUT };

void end_stream(const Conv &conv, void *cd, int how, size_t room, Stream *s) {
  if (how == END_RESET || how == END_RESET_NULL_OUT) {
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
    HK_CHECK(r == 0 && errno == ERRNO_SENTINEL, "a reset returns 0 and leaves errno alone");
    s->calls.push_back({0, 0, 0, 0});
    return;
  }
  for (int tries = 0;; ++tries) {
    t_where = "flush " + std::to_string(tries) + " room " + std::to_string(room);
    std::unique_ptr<char[]> ob(new char[room]);
    char *op = ob.get(), *null_in = nullptr;
    size_t ol = room, il = FLUSH_IN_LEFT;
    const size_t r = how == END_FLUSH_NULL_IN ? conv(cd, &null_in, &il, &op, &ol) : conv(cd, nullptr, &il, &op, &ol);
    const int e = errno;
    check_flush(il, ob.get(), room, op, ol, r, e);
    s->out.append(ob.get(), room - ol);
    s->calls.push_back({r, r == 0 ? 0 : e, 0, room - ol});
    if (r == 0) return;
    HK_CHECK(room < 256, "a flush with 256 bytes of room fits");
    room = room * 2 + 1;
  }
}

struct Plan {
  int flags = 0;
  int end = END_FLUSH;
  int str_flags = 0;
  bool stop_at_eilseq = false;
  size_t str_room = 0;
  std::string ctl;
  std::string text;
};

Plan parse_plan(const uint8_t *data, size_t size) {
  Reader r(data, size);
  Plan p;
  p.flags = make_flags(r.u16());
  const uint8_t opt = r.u8();
  p.end = opt & 3;
  p.str_flags = (opt >> 2 & 1 ? ICONVSTR_SKIP_NUL : 0) | (opt >> 3 & 1 ? ILLEGAL_REPLACE_CHARS : 0);
  p.stop_at_eilseq = (opt & 0x10) != 0;
  p.str_room = r.u16();
  p.ctl = r.take(r.u8());
  p.text = r.take(size);
  return p;
}

// The input's calls, as a caller makes them: pieces of the text, each call's
// room; more room after E2BIG, more input after EINVAL, and after EILSEQ the
// offending byte skipped (or the stream ended).
Stream run_stream(const Conv &conv, Handle &h, const Plan &p, Side side) {
  Stream s;
  Reader ctl(p.ctl);
  const size_t total = p.text.size();
  Cursor k;
  for (size_t n = 0;; ++n) {
    HK_CHECK(n < 4 * total + 600, "the stream comes to an end");
    if (n > 0 && s.consumed == total) break;
    const uint8_t op = ctl.empty() ? 0xEF : ctl.u8();
    const size_t room = next_piece(ctl, op, total, s.consumed, k);
    t_where = "call " + std::to_string(n) + " in " + std::to_string(s.consumed) + "+" +
              std::to_string(k.avail - s.consumed) + " room " + std::to_string(room);
    const CallOut c = convert_call(conv, h.cd(), p.text, s.consumed, k.avail - s.consumed, room, p.flags, side, &s.out);
    s.calls.push_back(c);
    s.consumed += c.in_used;
    const bool no_progress = c.in_used == 0 && c.out_used == 0 && room > 0;
    k.stuck = c.ret == NONE && c.err == E2BIG && no_progress ? k.stuck + 1 : 0;
    HK_CHECK(k.stuck <= 8, "E2BIG with 128 bytes of room and no progress");
    if (c.ret != NONE) {
      s.nonid += c.ret;
      continue;
    }
    s.any_failure = true;
    if (c.err == E2BIG) continue;
    if (c.err == EINVAL && k.avail < total) {
      k.need_input = true;
      continue;
    }
    // The input ends inside a character, or EILSEQ ends the stream; else skip the byte.
    if (c.err == EINVAL || p.stop_at_eilseq) {
      s.last_err = c.err;
      break;
    }
    s.consumed += 1;
  }
  end_stream(conv, h.cd(), p.end, 1, &s);
  return s;
}

// All the input in one call with ample room, EILSEQ answered as the stream does.
Stream run_one_call(const Conv &conv, Handle &h, const Plan &p, Side side, int end = END_FLUSH) {
  Stream s;
  const size_t total = p.text.size();
  for (int n = 0;; ++n) {
    const size_t len = total - s.consumed;
    t_where = "one call " + std::to_string(n) + " at " + std::to_string(s.consumed);
    const CallOut c = convert_call(conv, h.cd(), p.text, s.consumed, len, 32 * len + 64, p.flags, side, &s.out);
    s.calls.push_back(c);
    s.consumed += c.in_used;
    if (c.ret != NONE) {
      s.nonid += c.ret;
      break;
    }
    s.any_failure = true;
    HK_CHECK(c.err != E2BIG, "ample room never gives E2BIG");
    if (c.err == EINVAL || p.stop_at_eilseq) {
      s.last_err = c.err;
      break;
    }
    s.consumed += 1;
  }
  end_stream(conv, h.cd(), end, 64, &s);
  return s;
}

// ---- The one-shot call -------------------------------------------------------

StrOut call_iconvstr(const PairApi &api, const std::string &text, size_t room, int flags) {
  auto in = exact_copy(text.data(), text.size());
  std::unique_ptr<char[]> out(new char[room == 0 ? 1 : room]);
  size_t il = text.size(), ol = room;
  errno = ERRNO_SENTINEL;
  const size_t r = api.iconvstr(in.get(), &il, out.get(), &ol, flags);
  const int e = errno;
  if (tracing())
    fprintf(stderr, "iconvstr flags %d room %zu: ret %zd errno %d in left %zu out %s\n", flags, room,
            static_cast<ssize_t>(r), e, il, shown(std::string(out.get(), room - ol)).c_str());
  HK_CHECK(memcmp(in.get(), text.data(), text.size()) == 0, "input is left unchanged");
  HK_CHECK(il <= text.size() && ol <= room, "counts only shrink");
  if (r == NONE) HK_CHECK(e == E2BIG || e == EILSEQ || e == EINVAL, "failure errno " + std::to_string(e));
  return {r, r == NONE ? e : 0, il, std::string(out.get(), room - ol)};
}

// On text without NUL bytes the one-shot call is an open with its illegal
// policy, one call, a flush and a close; a character cut by the end is
// illegal input, so "?" under ILLEGAL_REPLACE_CHARS.
void check_iconvstr(const PairUnderTest &pt, const Plan &p) {
  Plan q = p;
  q.text.clear();
  for (char ch : p.text)
    if (ch != '\0') q.text += ch;
  q.flags = p.str_flags & ILLEGAL_REPLACE_CHARS;
  q.stop_at_eilseq = true;
  const Conv fast{&pt.fwd, false};
  Handle h(pt.fwd, q.flags);
  const Stream ref = run_one_call(fast, h, q, pt.from);
  std::string full = ref.out;
  bool ok = ref.last_err == 0;
  if (ref.last_err == EINVAL && (q.flags & ILLEGAL_REPLACE_CHARS)) {
    full += question_mark(pt.to);
    ok = true;
  }
  t_where = "iconvstr flags " + std::to_string(p.str_flags);
  const StrOut a = call_iconvstr(pt.fwd, q.text, full.size() + 1, p.str_flags);
  HK_CHECK(a.out == full, "one-shot output equals open+call+flush: " + shown(a.out) + " vs " + shown(full));
  if (ok) {
    HK_CHECK(a.ret != NONE && a.in_left == 0, "one-shot call succeeds where the conversion does");
    if (ref.last_err == 0) HK_CHECK(a.ret == ref.nonid, "one-shot result is the non-identical count");
  } else {
    HK_CHECK(a.ret == NONE && (a.err == EILSEQ || a.err == EINVAL), "one-shot call fails where the conversion does");
    HK_CHECK(ref.last_err == EINVAL || a.err == EILSEQ, "illegal input fails with EILSEQ");
    HK_CHECK(a.in_left == q.text.size() - ref.consumed, "one-shot call stops where the conversion does");
  }
  if (!ok) return;
  // Too little room: E2BIG, and going on from the reported position loses nothing.
  const size_t room = p.str_room % (full.size() + 4);
  t_where = "iconvstr room " + std::to_string(room);
  const StrOut b = call_iconvstr(pt.fwd, q.text, room, p.str_flags);
  if (b.ret != NONE) {
    HK_CHECK(b.out == full && b.in_left == 0, "with enough room: the whole output");
    return;
  }
  HK_CHECK(b.err == E2BIG && full.size() >= room, "E2BIG only when the output does not fit");
  const size_t pos = q.text.size() - b.in_left;
  // A new call reads U+FEFF at its start as a byte-order mark and drops it.
  if (pt.from == Side::UTF8 && q.text.compare(pos, 3, "\xEF\xBB\xBF") == 0) return;
  const StrOut rest = call_iconvstr(pt.fwd, q.text.substr(pos), full.size() + 1, p.str_flags);
  HK_CHECK(b.out + rest.out == full && rest.in_left == 0,
           "output after E2BIG and the rest converted make the whole: " + shown(b.out) + " + " + shown(rest.out));
}

// ---- The hex round trip ------------------------------------------------------

// Both directions with ample room and a flush; the bytes written, or a failure.
bool convert_all(const PairApi &api, int flags, const std::string &text, std::string *out, size_t *consumed) {
  Handle h(api, flags);
  auto in = exact_copy(text.data(), text.size());
  std::string buf(32 * text.size() + 64, '\0');
  char *ip = in.get(), *op = buf.data();
  size_t il = text.size(), ol = buf.size();
  const size_t r = api.iconv(h.cd(), &ip, &il, &op, &ol);
  const int e = errno;
  *consumed = text.size() - il;
  if (r == NONE && e != EINVAL) return false;
  if (api.iconv(h.cd(), nullptr, nullptr, &op, &ol) == NONE) return false;
  out->assign(buf.data(), buf.size() - ol);
  return r != NONE || il <= 3;
}

// The input bytes again, or why not.
bool round_trips(const PairUnderTest &pt, const std::string &x) {
  std::string y, back;
  size_t used = 0, used_back = 0;
  if (!convert_all(pt.fwd, HEX_OUT, x, &y, &used)) return false;
  return convert_all(pt.back, HEX_BACK, y, &back, &used_back) && used_back == y.size() && back == x.substr(0, used);
}

std::string utf8_of(uint32_t cp) {
  std::string s;
  hk::AppendUtf8(s, cp);
  return s;
}

// What does not come back as it went: for UTF-8 text the code points of the
// table whose code decodes to another (private-use points of the composites,
// U+FFFD, whose codes hold no character), for Big5 text the codes whose code
// point encodes to another code. Found by walking the table once.
struct Exceptions {
  std::unordered_set<uint32_t> set;
  explicit Exceptions(const PairUnderTest &pt) {
    if (pt.from == Side::UTF8) {
      for (int i = 0; i < 18470; ++i)
        if (!round_trips(pt, utf8_of(pt.fwd.tab[i].key))) set.insert(pt.fwd.tab[i].key);
      return;
    }
    for (uint32_t lead = 0x81; lead <= 0xFE; ++lead)
      for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
        const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
        if (!round_trips(pt, code)) set.insert(lead << 8 | trail);
      }
  }
};

// Whether any character of the text is one that does not come back: any
// well-formed UTF-8 sequence at any position, any byte pair at any position.
bool touches(const Exceptions &ex, Side from, const std::string &x) {
  const auto *b = reinterpret_cast<const unsigned char *>(x.data());
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    if (from == Side::BIG5) {
      if (i + 1 < n && ex.set.count(uint32_t{b[i]} << 8 | b[i + 1])) return true;
      continue;
    }
    uint32_t cp = b[i];
    size_t len = cp < 0x80                 ? 1
                 : cp >= 0xC2 && cp < 0xE0 ? 2
                 : cp >= 0xE0 && cp < 0xF0 ? 3
                 : cp >= 0xF0 && cp < 0xF5 ? 4
                                           : 0;
    if (len < 2 || i + len > n) continue;
    cp &= 0x3Fu >> (len - 1);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      ok = ok && (b[i + k] & 0xC0) == 0x80;
      cp = cp << 6 | (b[i + k] & 0x3Fu);
    }
    if (ok && ex.set.count(cp)) return true;
  }
  return false;
}

// Text that already holds a hex string's prefix comes back with it restored,
// and a leading UTF-8 byte-order mark is dropped on reading: the round trip
// leaves both out.
bool round_trip_applies(const Exceptions &ex, Side from, const std::string &x) {
  if (x.find("IL--") != std::string::npos || x.find("NI--") != std::string::npos) return false;
  if (from == Side::UTF8 && x.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;
  return !touches(ex, from, x);
}

void check_round_trip(const PairUnderTest &pt, const std::string &x) {
  static const Exceptions ex(pt);
  if (!round_trip_applies(ex, pt.from, x)) return;
  t_where = "round trip";
  std::string y, back;
  size_t used = 0, used_back = 0;
  HK_CHECK(convert_all(pt.fwd, HEX_OUT, x, &y, &used), "hex replacement converts everything but a cut end");
  HK_CHECK(convert_all(pt.back, HEX_BACK, y, &back, &used_back) && used_back == y.size(),
           "the other direction with hex restore converts all of " + shown(y));
  HK_CHECK(back == x.substr(0, used),
           "hex replacement and restore give the input: " + shown(x) + " -> " + shown(y) + " -> " + shown(back));
}

}  // namespace

void run_pair(const PairUnderTest &pt, const uint8_t *data, size_t size) {
  const Plan p = parse_plan(data, size);
  t_where.clear();
  const Conv fast{&pt.fwd, false}, generic{&pt.fwd, true};

  Handle h(pt.fwd, p.flags);
  const Stream s = run_stream(fast, h, p, pt.from);
  {
    Handle hg(pt.fwd, p.flags);
    const Stream g = run_stream(generic, hg, p, pt.from);
    t_where.clear();
    compare_streams(s, g, "generic engine");
  }
  Handle hr(pt.fwd, p.flags);
  const Stream one = run_one_call(fast, hr, p, pt.from, p.end);
  t_where.clear();
  HK_CHECK(s.out == one.out, "streamed output equals one-call output: " + shown(s.out) + " vs " + shown(one.out));
  HK_CHECK(s.consumed == one.consumed, "streamed and one-call conversions stop at the same place");
  if (!s.any_failure && !one.any_failure) HK_CHECK(s.nonid == one.nonid, "same non-identical count");
  {
    // After the flush or reset the conversion is as new.
    Handle hn(pt.fwd, p.flags);
    const Stream fresh = run_one_call(fast, hn, p, pt.from);
    const Stream again = run_one_call(fast, h, p, pt.from);
    t_where.clear();
    compare_streams(again, fresh, "conversion after the end of a stream");
  }
  check_iconvstr(pt, p);
  t_where.clear();
  check_round_trip(pt, p.text);
}

}  // namespace hkfuzz
