// libFuzzer program over the gconv module through iconv(3): GCONV_PATH names
// a directory holding the module built with coverage, ASan and UBSan, whose
// configuration declares every step (the direct UTF-8 ones too), so that
// each of the module's four steps and chains through the C library's other
// encodings are reached. Each input picks a conversion, //IGNORE and
// //TRANSLIT, how the text is made, the pieces the input is fed in and the
// output room of each call. Checked: the calls, however cut, give what one
// call with ample room gives (output, where the input stops and why, the
// skips that //IGNORE reports, the irreversible count), and a reset makes
// the descriptor as new.
//
// Input: conv(u8) mode(u8) ctl_len(u8) ctl[ctl_len] text
//   mode: bit 0 //IGNORE, bit 1 //TRANSLIT, bit 2 text as tokens (else raw
//   bytes of the input encoding), bit 3 an alias of the name, bit 4 a reset
//   and a second conversion at the end.
//   ctl: pairs of (input bytes to add, output room) per call, in turn.
//   tokens: a byte below 0x80 is that character; 0x80-0xBF one of a list of
//   characters worth meeting; 0xC0-0xFF a code point from the next two bytes
//   (plane from its low bits). For Big5 input a byte from 0x80 takes the next
//   byte with it as a code.
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/inputs.h"

namespace {

using hkfuzz::Reader;
using hkfuzz::shown;
using hkfuzz::t_where;

enum class In { UTF8, UTF16LE, UCS4LE, BIG5 };

struct Conversion {
  const char *from, *to;  // nullptr: the module's name
  In in;
  // One step of the module alone, no step of the C library's own around it:
  // what //IGNORE reports and the count are the module's alone.
  bool alone;
};

constexpr Conversion CONVERSIONS[] = {
    {"UTF-8", nullptr, In::UTF8, true},         // the direct step
    {"WCHAR_T", nullptr, In::UCS4LE, true},     // the INTERNAL step, on the caller's buffer
    {"UTF-16LE", nullptr, In::UTF16LE, false},  // INTERNAL after the C library's decoder
    {"UCS-4LE", nullptr, In::UCS4LE, false},    //
    {nullptr, "UTF-8", In::BIG5, true},         // the direct step
    {nullptr, "WCHAR_T", In::BIG5, true},       // the INTERNAL step
    {nullptr, "UTF-16", In::BIG5, false},       // INTERNAL into a step with a byte-order mark
    {nullptr, "ISO-8859-1", In::BIG5, false},   // a next step that lacks most characters
    {nullptr, "EUC-TW", In::BIG5, false},       // and one that lacks some
    {"ISO-8859-1", nullptr, In::UTF8, false},   // any byte is a character
};
constexpr const char *NAMES[] = {"BIG5-HKSCS2008", "big5hkscs2008", "BIG5-HKSCS:2008", "Big5-HKSCS-2008"};

// Characters worth meeting: composites' letters and marks, ASCII delimiters,
// ideographs of the table, characters without a code, values no text holds.
constexpr uint32_t INTERESTING[] = {0xCA,   0xEA,   0x304,  0x30C,   0x300,    0x4E00,     0x4E2D,     0x9999, 0x20021,
                                    0x3000, 0xFF01, 0x20AC, 0x1F600, 0xFEFF,   0xFFFE,     0xFFFD,     0xF325, 0xF327,
                                    0xF344, 0xF346, 0xD800, 0xDC00,  0xE0041,  0x10FFFF,   0x0,        0x80,   0xAC00,
                                    0x2574, 0x255E, 0xA2,   0x2F9D4, 0x110000, 0x7FFFFFFF, 0x80000000, '\n',   '@'};

void put_utf8(std::string &s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Also beyond U+10FFFF: the decoder must refuse what is no character.
    s += static_cast<char>(0xF0 | (c >> 18 & 0x07));
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void put_le(std::string &s, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s += static_cast<char>(v >> (8 * k));
}

void put_utf16le(std::string &s, uint32_t c) {
  if (c >= 0x10000 && c <= 0x10FFFF) {
    put_le(s, 0xD800 + ((c - 0x10000) >> 10), 2);
    put_le(s, 0xDC00 + ((c - 0x10000) & 0x3FF), 2);
  } else {
    put_le(s, c, 2);
  }
}

std::string make_text(Reader &r, In in, bool tokens) {
  if (!tokens) return r.take(4096);
  std::string s;
  while (!r.empty() && s.size() < 4096) {
    const uint8_t b = r.u8();
    if (in == In::BIG5) {
      s += static_cast<char>(b);
      if (b >= 0x80) s += static_cast<char>(r.u8(0x40));
      continue;
    }
    uint32_t c = b;
    if (b >= 0xC0) c = static_cast<uint32_t>(b & 0x03) << 16 | r.u16();
    else if (b >= 0x80) c = INTERESTING[(b - 0x80) % (sizeof INTERESTING / sizeof INTERESTING[0])];
    if (in == In::UTF8) put_utf8(s, c);
    else if (in == In::UTF16LE) put_utf16le(s, c);
    else put_le(s, c, 4);
  }
  return s;
}

// The conversion's descriptor, kept open so that the module stays loaded.
iconv_t open_cd(const std::string &to, const std::string &from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    fprintf(stderr, "iconv_open(%s, %s) failed: is GCONV_PATH %s?\n", to.c_str(), from.c_str(), getenv("GCONV_PATH"));
    abort();
  }
  return cd;
}

// How a run over the input ended.
struct Outcome {
  std::string out;
  size_t consumed = 0;
  int stop = 0;             // 0, or the errno it stopped with (EILSEQ; EINVAL for a cut last character)
  bool skipped = false;     // //IGNORE reported a skip
  size_t count = 0;         // irreversible conversions returned by the calls that succeeded
  bool count_lost = false;  // a call failed: iconv(3) returns no count then, whatever it converted
};

std::string describe(const Outcome &o) {
  char b[96];
  snprintf(b, sizeof b, " consumed %zu stop %d skipped %d count %zu out ", o.consumed, o.stop, o.skipped, o.count);
  return b + shown(o.out);
}

// The flush with ample room; it must succeed.
void flush_all(iconv_t cd, Outcome &o) {
  char buf[64];
  char *op = buf;
  size_t ol = sizeof buf;
  HK_CHECK(iconv(cd, nullptr, nullptr, &op, &ol) == 0, "the flush with ample room succeeds");
  o.out.append(buf, sizeof buf - ol);
}

// One call with ample room (and, under //IGNORE, the calls a caller makes
// after a reported skip that left input), then the flush.
Outcome one_call(iconv_t cd, const std::string &in, bool ignore) {
  Outcome o;
  std::string buf(in.size() * 8 + 64, '\0');
  char *ip = const_cast<char *>(in.data()), *op = buf.data();
  size_t il = in.size(), ol = buf.size();
  for (int round = 0;; ++round) {
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r != static_cast<size_t>(-1)) {
      o.count += r;
      break;
    }
    const int e = errno;
    o.count_lost = true;
    HK_CHECK(e != E2BIG, "no E2BIG with ample room");
    if (e == EILSEQ && ignore) o.skipped = true;
    if (e == EILSEQ && ignore && il != 0 && round < 4) continue;
    if (il != 0) o.stop = e;
    break;
  }
  o.consumed = in.size() - il;
  o.out.assign(buf.data(), buf.size() - ol);
  if (o.stop != EILSEQ) flush_all(cd, o);
  return o;
}

// The flush from a room of `room` bytes up, a byte more after each E2BIG.
void flush_stepped(iconv_t cd, Outcome &o, size_t room) {
  char buf[64];
  for (;; ++room) {
    char *op = buf;
    size_t ol = room < sizeof buf ? room : sizeof buf;
    const size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
    o.out.append(buf, static_cast<size_t>(op - buf));
    if (r != static_cast<size_t>(-1)) return;
    HK_CHECK(errno == E2BIG && room < sizeof buf, "a flush fails only for room");
  }
}

// The input fed in the plan's pieces, into the plan's rooms (grown by a byte
// while a call makes no progress, as a caller enlarges a buffer), then the
// flush in such rooms.
Outcome stepped(iconv_t cd, const std::string &in, bool ignore, const std::string &ctl) {
  Outcome o;
  size_t k = 0;
  auto next = [&](unsigned dflt) -> unsigned {
    if (ctl.empty()) return dflt;
    return static_cast<unsigned char>(ctl[k++ % ctl.size()]);
  };
  size_t fed = 0, pos = 0, grow = 0;
  bool wants_input = true;  // the last call took what it was given, or waits for a character's rest
  char buf[64];
  for (int calls = 0;; ++calls) {
    HK_CHECK(calls < 200000, "the calls come to an end");
    const size_t add = next(7);
    fed += add == 0 && wants_input ? 1 : add;
    if (fed > in.size()) fed = in.size();
    const size_t room = next(5) % 33 + grow;
    char *ip = const_cast<char *>(in.data()) + pos, *op = buf;
    size_t il = fed - pos, ol = room < sizeof buf ? room : sizeof buf;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    const int e = errno;
    const size_t used = static_cast<size_t>(ip - in.data()) - pos;
    const size_t wrote = static_cast<size_t>(op - buf);
    pos += used;
    o.out.append(buf, wrote);
    grow = used != 0 || wrote != 0 ? 0 : grow + 1;
    wants_input = false;
    o.count_lost = o.count_lost || r == static_cast<size_t>(-1);
    if (r != static_cast<size_t>(-1)) {
      o.count += r;
      if (pos == in.size()) break;
      wants_input = true;
      continue;
    }
    if (e == E2BIG) continue;
    if (e == EINVAL && fed < in.size()) {  // the rest of the character comes with the next piece
      wants_input = true;
      continue;
    }
    if (e == EILSEQ && ignore) {
      o.skipped = true;
      if (pos < in.size()) continue;
      break;
    }
    o.stop = e;
    break;
  }
  o.consumed = pos;
  if (o.stop != EILSEQ) flush_stepped(cd, o, next(3) % 9);
  return o;
}

// Whether the text holds a composite code at pos.
bool composite_at(const std::string &text, size_t pos) {
  if (pos + 2 > text.size() || static_cast<unsigned char>(text[pos]) != 0x88) return false;
  const unsigned char t = static_cast<unsigned char>(text[pos + 1]);
  return t == 0x62 || t == 0x64 || t == 0xA3 || t == 0xA5;
}

void check_same(const Outcome &a, const Outcome &b, const Conversion &c, const std::string &text, const char *what) {
  const std::string detail = std::string(what) + ": one call" + describe(a) + " / cut" + describe(b);
  HK_CHECK(a.out == b.out, detail);
  // One exception, by design (the C library's own BIG5-HKSCS does the same):
  // when a later step took a composite's letter and had no room for its
  // mark, the code counts as read and the mark waits; should that step then
  // refuse the mark, the error stands after the code, where one call has it
  // at the code.
  const bool mark_refused_after_room = c.in == In::BIG5 && a.stop == EILSEQ && b.stop == EILSEQ &&
                                       b.consumed == a.consumed + 2 && composite_at(text, a.consumed);
  if (!mark_refused_after_room) HK_CHECK(a.consumed == b.consumed, detail);
  HK_CHECK(a.stop == b.stop, detail);
  // The C library's own steps report skips and count as they do; the module alone must not depend on the cuts.
  if (c.alone) {
    HK_CHECK(a.skipped == b.skipped, detail);
    if (!a.count_lost && !b.count_lost) HK_CHECK(a.count == b.count, detail);
  }
}

void run_gconv(const uint8_t *data, size_t size) {
  Reader r(data, size);
  const Conversion &c = CONVERSIONS[r.u8() % (sizeof CONVERSIONS / sizeof CONVERSIONS[0])];
  const uint8_t mode = r.u8();
  const std::string ctl = r.take(r.u8());
  const bool ignore = mode & 1, translit = mode & 2;
  const std::string text = make_text(r, c.in, (mode & 4) != 0);
  const std::string name = NAMES[(mode & 8) ? 1 + (mode >> 5) % 3 : 0];
  const std::string suffix = std::string(translit ? "//TRANSLIT" : "") + (ignore ? "//IGNORE" : "");
  const std::string from = c.from != nullptr ? c.from : name, to = (c.to != nullptr ? c.to : name) + suffix;
  t_where = from + " to " + to + " on " + shown(text);
  if (hkfuzz::tracing()) fprintf(stderr, "%s, ctl %s\n", t_where.c_str(), shown(ctl).c_str());

  iconv_t whole = open_cd(to, from), cut = open_cd(to, from);
  const Outcome a = one_call(whole, text, ignore);
  const Outcome b = stepped(cut, text, ignore, ctl);
  check_same(a, b, c, text, "cut into pieces");
  if (mode & 16) {
    // After a reset the descriptor converts as a new one.
    HK_CHECK(iconv(cut, nullptr, nullptr, nullptr, nullptr) == 0, "the reset succeeds");
    check_same(a, one_call(cut, text, ignore), c, text, "after a reset");
  }
  iconv_close(whole);
  iconv_close(cut);
}

}  // namespace

#ifdef HK_FUZZ_GCONV_REPLAY
// The committed inputs in the ordinary test run, under the GCONV_PATH the
// test gives. Usage: fuzz_gconv_replay DIR...
int main(int argc, char **argv) {
  iconv_t keep = open_cd("BIG5-HKSCS2008", "UTF-8");
  const int status = hkfuzz::replay(argv + 1, argc - 1, run_gconv);
  iconv_close(keep);
  return status;
}
#else
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Before the C library reads its configuration, at the first iconv_open.
  setenv("GCONV_PATH", HK_FUZZ_GCONV_DIR, 1);
  // One descriptor open for the process's lifetime keeps the module loaded.
  static iconv_t keep = open_cd("BIG5-HKSCS2008", "UTF-8");
  (void)keep;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    run_gconv(data, size);
  } catch (const hkfuzz::Failure &f) {
    fprintf(stderr, "FAULT: %s\n", f.what.c_str());
    abort();
  }
  return 0;
}
#endif
