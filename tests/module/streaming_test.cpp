// Streaming: converting an input in one call and flushing gives the same
// output, the same count of non-identical characters and the same final state
// as feeding it in pieces of every size with every output room, retrying the
// way an iconv caller does.
#include <random>
#include <tuple>
#include <vector>

#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

// Random input from the material that interacts: composites, marks, byte-order
// marks, illegal values, hex strings with good and bad digits, characters the
// to-side lacks, NUL and two-byte characters, and strings that break a hex
// string just before a good one ("IIL--41"). In UTF-8 the same characters and
// the sequences a strict reader rejects, which the pieces cut at every byte.
std::string Cps(Enc enc, std::initializer_list<uint32_t> v) { return enc == Enc::Ucs4be ? U(v) : Utf8(v); }
std::string Text(Enc enc, const std::string &a) { return enc == Enc::Ucs4be ? Ua(a) : a; }

// An illegal character: in UCS-4 a surrogate or a little-endian mark, in
// UTF-8 a form the strict reader rejects.
std::string IllegalToken(std::mt19937 &rng, Enc enc, bool surrogate) {
  static const char *kBadUtf8[] = {"\xED\xA0\x80", "\xC0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
                                   "\x80",         "\xFF",     "\xE4\xB8",         "\xC2"};
  if (enc == Enc::Ucs4be) return surrogate ? U({rng() % 2 ? 0xD800u : 0xDFFFu}) : H("FF FE 00 00");
  return kBadUtf8[(surrogate ? 0 : 4) + rng() % 4];
}

// One piece of input of the kind `kind` (0 to 19).
std::string Token(std::mt19937 &rng, Enc enc, bool illegal, size_t kind) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  static const char kAscii[] = "ABLx-0123456789abcdefG";
  static const char kDigits[] = "0123456789ABCDEFabcdef";
  static const char *kBadHex[] = {"xIL--4G", "xNI--G1", "xIL-", "xNI--", "xIL--7", "xil--41", "xIL-x", "xN"};
  auto digit = [&] { return std::string(1, kDigits[pick(sizeof kDigits - 1)]); };
  auto either = [&](uint32_t a, uint32_t b) { return pick(2) ? a : b; };
  switch (kind) {
    case 0:
    case 1:
    case 2: return Text(enc, std::string(1, kAscii[pick(sizeof kAscii - 1)]));
    case 3: return Cps(enc, {either(0xCA, 0xEA)});
    case 4: return Cps(enc, {either(0x304, 0x30C)});
    case 5: {
      const uint32_t letter = either(0xCA, 0xEA);
      return Cps(enc, {letter, either(0x304, 0x30C)});
    }
    case 6: return Cps(enc, {0xFEFF});
    case 7: return illegal ? IllegalToken(rng, enc, true) : "";
    case 8: return illegal ? IllegalToken(rng, enc, false) : "";
    case 9: return Text(enc, "xIL--" + digit() + digit());
    case 10: return Text(enc, "xNI--" + digit() + digit());
    case 11: return Text(enc, kBadHex[pick(8)]);
    case 12: return Cps(enc, {either(0x20AC, 0x0E01)});
    case 13: return Cps(enc, {0});
    case 14: return Cps(enc, {either(0x4E00, 0x20021)});
    case 15: return Cps(enc, {0xCA, 0xFEFF, 0x304});
    case 16: return Cps(enc, {0xEA}) + Text(enc, "xIL--41");
    case 17:
      if (!illegal) return Cps(enc, {0xCA, 0xFEFF, 0x30C});
      return enc == Enc::Ucs4be ? U({0xCA, 0xD800, 0x30C}) : Utf8({0xCA}) + "\xFF" + Utf8({0x30C});
    case 18: return Text(enc, pick(2) ? "IIL--41" : "NNI--4f");
    default: return Text(enc, "xy");
  }
}

std::string RandomInput(std::mt19937 &rng, Enc enc = Enc::Ucs4be) {
  // Half the inputs have no illegal values, so that without an illegal
  // policy they still run to the end.
  const bool illegal = rng() % 2;
  std::string in;
  const size_t tokens = 8 + rng() % 24;
  for (size_t t = 0; t < tokens; ++t) {
    const size_t kind = rng() % 20;
    in += Token(rng, enc, illegal, kind);
  }
  if (illegal && rng() % 3 == 0) {  // incomplete final character
    const size_t n = 1 + rng() % 3;
    in += enc == Enc::Ucs4be ? std::string(n, '\0') : std::string("\xF0\x9F\x98", n);
  }
  return in;
}

// Random Big5-HKSCS-2008 input for the decoders: ASCII, two-byte codes, the
// composite codes and their letters alone, every kind of illegal input, hex
// strings good and bad, NUL; a lead byte cut by the end.
std::string RandomBig5Input(std::mt19937 &rng) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const bool illegal = pick(2);
  static const char kAscii[] = "ABLx-0123456789abcdefG";
  static const char kDigits[] = "0123456789ABCDEFabcdef";
  auto digit = [&] { return std::string(1, kDigits[pick(sizeof kDigits - 1)]); };
  static const char *kCodes[] = {"\xA4\x40", "\x87\x40", "\xFE\xFE", "\x88\x62", "\x88\x64", "\x88\xA3",
                                 "\x88\xA5", "\x88\x66", "\x88\xA7", "\xF9\xF9", "\xA2\xA4", "\xC6\xA1"};
  static const char *kIllegal[] = {"\x80",     "\xFF",     "\x81\x7F", "\xA4\x20",
                                   "\x81\x40", "\xA1\x5A", "\xA4\x0A", "\xFE\x30"};
  std::string in;
  size_t tokens = 8 + pick(24);
  for (size_t t = 0; t < tokens; ++t) {
    switch (pick(12)) {
      case 0:
      case 1: in += std::string(1, kAscii[pick(sizeof kAscii - 1)]); break;
      case 2:
      case 3:
      case 4: in += kCodes[pick(std::size(kCodes))]; break;
      case 5:
        if (illegal) in += kIllegal[pick(std::size(kIllegal))];
        break;
      case 6: in += "xIL--" + digit() + digit(); break;
      case 7: in += "xNI--" + digit() + digit(); break;
      case 8: {
        static const char *bad[] = {"xIL--4G", "xNI--G1", "xIL-", "xNI--", "xIL--7", "xil--41", "xIL-x", "xN"};
        in += bad[pick(8)];
        break;
      }
      case 9: in += std::string(1, '\0'); break;
      case 10: in += pick(2) ? "IIL--41" : "NNI--4f"; break;
      default: in += "\x88\x62xIL--A4"; break;
    }
  }
  if (illegal && pick(3) == 0) in += "\xA4";  // a lead byte cut by the end
  return in;
}

std::string RandomInputFor(std::mt19937 &rng, const std::string &pair) {
  const Enc from = FromEnc(pair);
  return from == Enc::Big5 ? RandomBig5Input(rng) : RandomInput(rng, from);
}

struct Outcome {
  std::string out;      // conversion output, then the flush's
  size_t consumed = 0;  // input bytes consumed when the conversion stopped
  int stop = 0;         // 0, or EILSEQ / EINVAL that stopped it
  size_t nonid = 0;     // non-identical input bytes
  size_t comp_left = 0, hex_left = 0;
};

Outcome Whole(const Module &m, int flags, const std::string &in);

// Bytes of the character at pos when it may be non-identical: a UCS-4 value
// or a well-formed UTF-8 sequence; 0 for Big5 input, which has none.
size_t CharLength(Enc from, const std::string &in, size_t pos) {
  if (from == Enc::Ucs4be) return 4;
  if (from == Enc::Big5) return 0;
  const unsigned char b = static_cast<unsigned char>(in[pos]);
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Whether the character at pos, converted on its own after an ASCII letter
// (so that a byte-order mark is not a leading one), is non-identical; its length.
size_t LoneNonIdentical(const Module &m, Enc from, const std::string &in, size_t pos) {
  const size_t n = CharLength(from, in, pos);
  if (n == 0 || pos + n > in.size()) return 0;
  const std::string a = from == Enc::Ucs4be ? Ua("a") : "a";
  return Whole(m, 0, a + in.substr(pos, n)).nonid == n ? n : 0;
}

// Flush with the room given, growing it the way a caller does on E2BIG.
void FlushAll(const Module &m, void *cd, size_t room, Outcome &o) {
  for (int guard = 0; guard < 64; ++guard) {
    std::string buf(room, '\0');
    char *op = buf.data();
    size_t ol = room;
    size_t il = 0;
    size_t r = m.iconv(cd, nullptr, &il, &op, &ol);
    int err = errno;
    o.out.append(buf.data(), room - ol);
    if (r != kErr) {
      EXPECT_EQ(r, 0u);
      o.comp_left = State(cd)->comp_buf_len;
      o.hex_left = State(cd)->hex_buf_len;
      return;
    }
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(ol, room) << "a failed flush wrote output";
    room *= 2;
  }
  ADD_FAILURE() << "flush never finished";
}

Outcome Whole(const Module &m, int flags, const std::string &in) {
  Outcome o;
  void *cd = m.open_attr(flags, nullptr);
  std::string buf(in.size() * 8 + 64, '\0');
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char *op = buf.data();
  size_t ol = buf.size();
  size_t r = m.iconv(cd, &ip, &il, &op, &ol);
  int err = errno;
  o.out.assign(buf.data(), buf.size() - ol);
  o.consumed = in.size() - il;
  o.nonid = State(cd)->nonid_count;
  if (r == kErr) {
    o.stop = err;
    EXPECT_TRUE(err == EILSEQ || err == EINVAL) << err;
  } else {
    EXPECT_EQ(r, o.nonid);
  }
  FlushAll(m, cd, 64, o);
  m.close(cd);
  return o;
}

// The caller: input arrives `piece` bytes at a time, each call gets `room`
// bytes of output (more when a single character does not fit).
Outcome Pieces(const Module &m, Enc from, int flags, const std::string &in, size_t piece, size_t room) {
  Outcome o;
  void *cd = m.open_attr(flags, nullptr);
  size_t avail = std::min(piece, in.size());
  size_t pos = 0;
  size_t this_room = room;
  for (int guard = 0; pos < in.size(); ++guard) {
    if (guard > 100000) {
      ADD_FAILURE() << "no progress";
      break;
    }
    std::string buf(this_room, '\0');
    char *ip = const_cast<char *>(in.data()) + pos;
    size_t il = avail - pos;
    char *op = buf.data();
    size_t ol = this_room;
    const size_t hex_before = State(cd)->hex_buf_len;
    size_t r = m.iconv(cd, &ip, &il, &op, &ol);
    int err = errno;
    size_t consumed = avail - pos - il;
    size_t written = this_room - ol;
    o.out.append(buf.data(), written);
    pos += consumed;
    if (r != kErr) {
      o.nonid += r;
      EXPECT_EQ(pos, avail);
      avail = std::min(in.size(), avail + piece);
      this_room = room;
      continue;
    }
    // A failed call returns no count. Its characters that were consumed were
    // counted in the state; the character it stopped at may have been
    // counted too before its output failed, and the retry counts it again.
    size_t count = State(cd)->nonid_count;
    if (err == E2BIG) {
      const iconv_state *st = State(cd);
      bool failed_step = ol > 0 || (consumed == 0 && hex_before > 0 && st->hex_buf_len == 0);
      if (failed_step && st->comp_buf_len == 0 && st->hex_buf_len == 0) {
        const size_t n = LoneNonIdentical(m, from, in, pos);
        if (n > 0 && count >= n) count -= n;
      }
      o.nonid += count;
      this_room = (consumed == 0 && written == 0) ? this_room * 2 : room;
      continue;
    }
    o.nonid += count;
    this_room = room;
    if (err == EINVAL && avail < in.size()) {
      avail = std::min(in.size(), avail + piece);
      continue;
    }
    EXPECT_TRUE(err == EILSEQ || err == EINVAL) << err;
    o.stop = err;
    break;
  }
  o.consumed = pos;
  FlushAll(m, cd, room, o);
  m.close(cd);
  return o;
}

const int kFlagSets[] = {
    0,
    ILLEGAL_DISCARD,
    ILLEGAL_REPLACE_CHARS,
    ILLEGAL_REPLACE_HEX,
    NON_ID_DISCARD,
    NON_ID_REPLACE_HEX,
    ILLEGAL_RESTORE_HEX,
    NON_ID_RESTORE_HEX,
    ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX,
    ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX,
    ILLEGAL_DISCARD | NON_ID_DISCARD | ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX,
    ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX | ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX,
    ILLEGAL_REPLACE_CHARS | NON_ID_REPLACE_HEX | NON_ID_RESTORE_HEX,
    ILLEGAL_DISCARD | NON_ID_REPLACE_HEX | ILLEGAL_RESTORE_HEX,
    ILLEGAL_REPLACE_HEX | NON_ID_DISCARD | ILLEGAL_RESTORE_HEX,
};

// Every pair, both test builds, every flag set.
class Streaming : public ::testing::TestWithParam<std::tuple<Target, int>> {
 protected:
  const Module &m() const { return LoadModule(std::get<0>(GetParam()).path()); }
  const char *pair() const { return std::get<0>(GetParam()).pair; }
  int flags() const { return std::get<1>(GetParam()); }
};

TEST_P(Streaming, PiecesMatchOneCall) {
  ASSERT_TRUE(m().error.empty()) << m().path << ": " << m().error;
  std::mt19937 rng(0x5EED0000u + static_cast<unsigned>(flags()));
  constexpr int kInputs = 60;
  int complete = 0;  // inputs converted to their end
  constexpr size_t kMaxPiece = 13, kMaxRoom = 26;
  for (int n = 0; n < kInputs; ++n) {
    const std::string in = RandomInputFor(rng, pair());
    const Outcome whole = Whole(m(), flags(), in);
    EXPECT_EQ(whole.comp_left, 0u);
    EXPECT_EQ(whole.hex_left, 0u);
    std::vector<size_t> pieces;
    for (size_t p = 1; p <= kMaxPiece; ++p) {
      pieces.push_back(p);
    }
    pieces.push_back(in.size() + 1);
    int failures = 0;
    for (size_t piece : pieces) {
      for (size_t room = 1; room <= kMaxRoom + 1 && failures < 3; ++room) {
        const size_t out_room = room == kMaxRoom + 1 ? 4096 : room;
        const Outcome got = Pieces(m(), FromEnc(pair()), flags(), in, piece, out_room);
        bool same = got.out == whole.out && got.consumed == whole.consumed && got.stop == whole.stop &&
                    got.nonid == whole.nonid && got.comp_left == 0 && got.hex_left == 0;
        if (!same) {
          ++failures;
          ADD_FAILURE() << "input " << Show(in) << "\npiece " << piece << " room " << out_room << "\n  whole: out "
                        << Show(whole.out) << " consumed " << whole.consumed << " stop " << whole.stop << " nonid "
                        << whole.nonid << "\n pieces: out " << Show(got.out) << " consumed " << got.consumed << " stop "
                        << got.stop << " nonid " << got.nonid << " held " << got.comp_left << "/" << got.hex_left;
        }
      }
    }
    if (whole.stop == 0) ++complete;
  }
  EXPECT_GE(complete, kInputs / 3) << "too few inputs reach their end";
}

// Both builds of each pair agree on every input.
TEST(StreamingBuilds, FastAndGenericAgree) {
  for (const std::string &pair : Pairs()) {
    SCOPED_TRACE(pair);
    const Module &fast = LoadModule(pair, Build::Fast);
    const Module &generic = LoadModule(pair, Build::Generic);
    ASSERT_TRUE(fast.error.empty() && generic.error.empty());
    std::mt19937 rng(0xB16B00B5u);
    for (int flags : kFlagSets) {
      for (int n = 0; n < 20; ++n) {
        const std::string in = RandomInputFor(rng, pair);
        Outcome a = Whole(fast, flags, in), b = Whole(generic, flags, in);
        EXPECT_EQ(Show(a.out), Show(b.out)) << "flags " << flags << " input " << Show(in);
        EXPECT_EQ(a.consumed, b.consumed);
        EXPECT_EQ(a.stop, b.stop);
        EXPECT_EQ(a.nonid, b.nonid);
      }
    }
  }
}

// The one-shot call of both builds agrees too, with every room.
TEST(StreamingBuilds, OneShotAgrees) {
  for (const std::string &pair : Pairs()) {
    SCOPED_TRACE(pair);
    const Module &fast = LoadModule(pair, Build::Fast);
    const Module &generic = LoadModule(pair, Build::Generic);
    ASSERT_TRUE(fast.error.empty() && generic.error.empty());
    std::mt19937 rng(0x0E5707u);
    for (int n = 0; n < 40; ++n) {
      const std::string in = RandomInputFor(rng, pair);
      for (int flags = 0; flags < 4; ++flags) {
        for (size_t room : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{16}, size_t{4096}}) {
          StrCall a = RunStr(fast, in, room, flags), b = RunStr(generic, in, room, flags);
          EXPECT_EQ(a.r, b.r);
          if (a.failed()) {
            EXPECT_EQ(a.err, b.err);
          }
          EXPECT_EQ(a.in_left, b.in_left);
          EXPECT_EQ(a.out_left, b.out_left);
          EXPECT_EQ(Show(a.out), Show(b.out)) << "flags " << flags << " room " << room << " input " << Show(in);
        }
      }
    }
  }
}

std::string StreamingName(const ::testing::TestParamInfo<std::tuple<Target, int>> &info) {
  char hex[16];
  snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(std::get<1>(info.param)));
  return TargetName({std::get<0>(info.param), info.index}) + "_flags" + hex;
}

INSTANTIATE_TEST_SUITE_P(Builds, Streaming,
                         ::testing::Combine(::testing::ValuesIn(AllPairTargets()), ::testing::ValuesIn(kFlagSets)),
                         StreamingName);

}  // namespace
}  // namespace hk
