// Decoding Big5-HKSCS-2008 through the two decoding pairs: what each code
// becomes, what is illegal input and what every illegal policy makes of it,
// the incomplete last lead byte, and the one-shot call.
#include <vector>

#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

using Cps = std::vector<uint32_t>;

Cps operator+(Cps a, const Cps &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Code points of ASCII text.
Cps A(const char *s) {
  Cps v;
  for (; *s; ++s) v.push_back(static_cast<unsigned char>(*s));
  return v;
}

class Decoding : public ModuleTest {
 protected:
  // The output the pair writes for these code points.
  std::string Out(const Cps &cps) const { return Encode(ToEnc(GetParam().pair), cps); }
};

TEST_P(Decoding, Codes) {
  struct Case {
    const char *name;
    std::string in;
    Cps out;
  } cases[] = {
      {"ASCII is itself", std::string("\0A~\x7F", 4), {0, 'A', '~', 0x7F}},
      {"a two-byte code", H("A4 40"), {0x4E00}},
      {"the first code of the table", H("87 40"), {0x43F0}},
      {"the last code", H("FE FE"), {0x79D4}},
      {"a code beyond the BMP", H("9C 71"), {0x20021}},
      {"trail bytes of both ranges", H("A4 7E A4 A1"), {0x624D, 0x4E11}},
      {"composite 0x8862", H("88 62"), {0xCA, 0x304}},
      {"composite 0x8864", H("88 64"), {0xCA, 0x30C}},
      {"composite 0x88A3", H("88 A3"), {0xEA, 0x304}},
      {"composite 0x88A5", H("88 A5"), {0xEA, 0x30C}},
      {"the letters alone", H("88 66 88 A7"), {0xCA, 0xEA}},
      {"both codes of a duplicate", H("F9 F9 A2 A4"), {0x2550, 0x2550}},
      {"NUL between codes", H("A4 40 00 A4 40"), {0x4E00, 0, 0x4E00}},
      {"hex text without a restore flag", std::string("IL--41NI--42"), A("IL--41NI--42")},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Conv c(m(), 0);
    Call r = c.Run(k.in);
    EXPECT_EQ(r.r, 0u);
    EXPECT_EQ(r.consumed, k.in.size());
    EXPECT_EQ(Show(r.out + c.Flush().out), Show(Out(k.out)));
  }
}

// Illegal input under each policy; the hex replacement shows the Big5 bytes.
// A lead byte whose next byte is no trail byte is illegal alone: that byte is
// read again, so a space, a line feed or the next code after it survives; so
// is a lead before an ASCII trail byte when the two make no character.
TEST_P(Decoding, IllegalInput) {
  const int RC = ILLEGAL_REPLACE_CHARS, D = ILLEGAL_DISCARD, X = ILLEGAL_REPLACE_HEX;
  struct Case {
    const char *name;
    std::string bad;  // the input between "A" and "B"
    size_t illegal;   // illegal characters in it
    Cps hex;          // what the hex replacement writes for them
    Cps after;        // what the bytes after them are
  } cases[] = {
      {"lone 0x80", H("80"), 1, A("IL--80"), {}},
      {"lone 0xFF", H("FF"), 1, A("IL--FF"), {}},
      {"lead, trail below 0x40", H("81 3F"), 1, A("IL--81"), A("?")},
      {"lead, trail 0x7F", H("81 7F"), 1, A("IL--81"), {0x7F}},
      {"lead, then 0x80", H("A4 80"), 2, A("IL--A4IL--80"), {}},
      {"lead, then the lead 0xA0 and a space", H("A4 A0 20"), 2, A("IL--A4IL--A0"), A(" ")},
      {"lead, then 0xFF", H("A4 FF"), 2, A("IL--A4IL--FF"), {}},
      {"lead, then a space", H("A4 20"), 1, A("IL--A4"), A(" ")},
      {"lead, then a line feed", H("A4 0A"), 1, A("IL--A4"), A("\n")},
      {"lead, then a whole code", H("A4 87 40"), 1, A("IL--A4"), {0x43F0}},
      // A code that holds no character: with an ASCII trail byte the lead is
      // illegal alone and the ASCII byte is read again; a trail from the upper
      // range goes with its lead.
      {"a code the table lacks, trail @", H("81 40"), 1, A("IL--81"), A("@")},
      {"a code the table lacks, trail @, no lead of the table", H("83 40"), 1, A("IL--83"), A("@")},
      {"a code the table lacks, last lead, trail R", H("FE 52"), 1, A("IL--FE"), A("R")},
      {"a code the table lacks, trail \\", H("81 5C"), 1, A("IL--81"), A("\\")},
      {"a code the table lacks, trail ~", H("81 7E"), 1, A("IL--81"), A("~")},
      {"a code the table lacks, trail z, then a code", H("81 7A A4 40"), 1, A("IL--81"), A("z") + Cps{0x4E00}},
      {"a code the table lacks, upper trail", H("A3 C0"), 1, A("IL--A3IL--C0"), {}},
      {"a code the table lacks, upper trail, then @", H("81 A1 40"), 1, A("IL--81IL--A1"), A("@")},
      // The table pairs these with U+FFFD, but the module writes U+FFFD as
      // 0xA15A only; the other six hold no character: illegal input, as in glibc.
      {"U+FFFD code 0xA1C5", H("A1 C5"), 1, A("IL--A1IL--C5"), {}},
      {"U+FFFD code 0xA1C3", H("A1 C3"), 1, A("IL--A1IL--C3"), {}},
      {"U+FFFD code 0xA2CC", H("A2 CC"), 1, A("IL--A2IL--CC"), {}},
      {"U+FFFD code 0xA2CE", H("A2 CE"), 1, A("IL--A2IL--CE"), {}},
      {"U+FFFD code 0xA1FE", H("A1 FE"), 1, A("IL--A1IL--FE"), {}},
      {"U+FFFD code 0xA240, trail @", H("A2 40"), 1, A("IL--A2"), A("@")},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string in = "A" + k.bad + "B";
    {
      Conv c(m(), 0);
      Call r = c.Run(in);
      HK_EXPECT_STOPPED(r, EILSEQ, 1u);  // stops at the illegal character
      EXPECT_EQ(Show(r.out), Show(Out(A("A"))));
    }
    const Cps marks(k.illegal, '?');
    const struct {
      int flags;
      Cps out;
    } policies[] = {
        {D, A("A") + k.after + A("B")},
        {RC, A("A") + marks + k.after + A("B")},
        {X, A("A") + k.hex + k.after + A("B")},
        {D | RC | X, A("A") + k.after + A("B")},      // discard comes first
        {RC | X, A("A") + marks + k.after + A("B")},  // replacement characters come before hex
        {D | NON_ID_DISCARD | NON_ID_REPLACE_HEX, A("A") + k.after + A("B")},
    };
    for (const auto &p : policies) {
      SCOPED_TRACE(p.flags);
      Conv c(m(), p.flags);
      Call r = c.Run(in);
      EXPECT_EQ(r.r, 0u) << "illegal input is not counted as non-identical";
      EXPECT_EQ(r.consumed, in.size());
      EXPECT_EQ(Show(r.out + c.Flush().out), Show(Out(p.out)));
    }
  }
}

// The lossless round trip: the hex strings of leads read alone, with the
// ASCII bytes after them read again, and of whole codes without a character,
// restore through the pair of the other direction to the bytes as they were.
TEST_P(Decoding, HexRoundTripKeepsTheAsciiByteAfterALead) {
  const std::string in = H("41 81 40 83 7E A4 40 A3 C0 FE 52 A2 40 42");
  Conv d(m(), ILLEGAL_REPLACE_HEX);
  Call r = d.Run(in);
  const std::string hexed = r.out + d.Flush().out;
  EXPECT_EQ(Show(hexed), Show(Out(A("AIL--81@IL--83~") + Cps{0x4E00} + A("IL--A3IL--C0IL--FERIL--A2@B"))));
  const std::string pair = GetParam().pair;
  const std::string back = pair.substr(pair.find('@') + 1) + "@BIG5-HKSCS2008";
  Conv e(LoadModule(back, GetParam().build), ILLEGAL_RESTORE_HEX);
  Call b = e.Run(hexed);
  EXPECT_EQ(b.r, 0u);
  EXPECT_EQ(Show(b.out + e.Flush().out), Show(in));
}

// A lead byte cut by the end of the input: EINVAL, nothing of it consumed;
// the next call with the rest completes the code.
TEST_P(Decoding, IncompleteLastLeadByte) {
  Conv c(m(), ILLEGAL_REPLACE_CHARS | ILLEGAL_DISCARD);  // no policy covers an incomplete character
  Call a = c.Run(H("41 A4"));
  HK_EXPECT_STOPPED(a, EINVAL, 1u);
  EXPECT_EQ(Show(a.out), Show(Out(A("A"))));
  Call b = c.Run(H("A4 40"));
  EXPECT_EQ(b.r, 0u);
  EXPECT_EQ(Show(b.out), Show(Out({0x4E00})));
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    Conv d(m(), 0);
    Call r = d.Run(std::string(1, static_cast<char>(lead)));
    EXPECT_EQ(r.err, EINVAL) << std::hex << lead;
    EXPECT_EQ(r.consumed, 0u);
  }
}

TEST_P(Decoding, NonIdenticalPoliciesChangeNothing) {
  const std::string in = H("41 A4 40 88 62 9C 71");
  const std::string want = Out(A("A") + Cps{0x4E00, 0xCA, 0x304, 0x20021});
  for (int flags : {0, NON_ID_DISCARD, NON_ID_REPLACE_HEX, NON_ID_TRANSLITERATE, NON_ID_RESTORE_HEX}) {
    SCOPED_TRACE(flags);
    Conv c(m(), flags);
    Call r = c.Run(in);
    EXPECT_EQ(r.r, 0u);
    EXPECT_EQ(Show(r.out + c.Flush().out), Show(want));
  }
}

// The restore flags write the bytes that IL--/NI-- strings stand for as they are.
TEST_P(Decoding, HexRestoreWritesTheBytes) {
  const int R = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;
  struct Case {
    const char *name;
    int flags;
    std::string in;
    std::string out;  // raw restored bytes between encoded text
  } cases[] = {
      {"illegal byte", R, "IL--FF", H("FF")},
      {"non-identical UTF-8 bytes", R, "NI--E0NI--B8NI--81", H("E0 B8 81")},
      {"between codes", R, H("A4 40") + "IL--80" + H("A4 40"), Out({0x4E00}) + H("80") + Out({0x4E00})},
      {"illegal only", ILLEGAL_RESTORE_HEX, "IL--41NI--42", "A" + Out(A("NI--42"))},
      {"non-identical only", NON_ID_RESTORE_HEX, "IL--41NI--42", Out(A("IL--41")) + "B"},
      {"broken string stays text", R, "IL--4G", Out(A("IL--4G"))},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Conv c(m(), k.flags);
    Call r = c.Run(k.in);
    EXPECT_EQ(r.r, 0u);
    EXPECT_EQ(Show(r.out + c.Flush().out), Show(k.out));
  }
}

// The one-shot call: a cut last lead byte fails it with EINVAL, and the
// replacement of illegal characters covers it, as the call has no more input
// to wait for.
TEST_P(Decoding, OneShot) {
  struct Case {
    const char *name;
    std::string in;
    int flags;
    size_t r;
    int err;
    size_t in_left;
    Cps out;
  } cases[] = {
      {"codes and a composite", H("41 A4 40 88 A5"), 0, 0, 0, 0, A("A") + Cps{0x4E00, 0xEA, 0x30C}},
      {"cut last lead byte", H("41 A4"), 0, kErr, EINVAL, 1, A("A")},
      {"cut last lead byte, discard is no policy here", H("41 A4"), ILLEGAL_DISCARD, kErr, EINVAL, 1, A("A")},
      {"cut last lead byte replaced", H("41 A4"), ILLEGAL_REPLACE_CHARS, 0, 0, 0, A("A?")},
      {"illegal code", H("41 81 40 42"), 0, kErr, EILSEQ, 3, A("A")},
      {"illegal code, ASCII trail read again", H("41 81 40 42"), ILLEGAL_REPLACE_CHARS, 0, 0, 0, A("A?@B")},
      {"illegal code, upper trail with it", H("41 81 A1 42"), ILLEGAL_REPLACE_CHARS, 0, 0, 0, A("A?B")},
      {"U+FFFD code nothing writes", H("A1 C5"), 0, kErr, EILSEQ, 2, {}},
      {"the code U+FFFD is written as", H("A1 5A"), 0, 0, 0, 0, Cps{0xFFFD}},
      {"NUL ends it", H("41 00 42"), 0, 0, 0, 2, A("A")},
      {"NUL skipped", H("41 00 42"), ICONVSTR_SKIP_NUL, 0, 0, 0, A("AB")},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    StrCall c = RunStr(m(), k.in, 64, k.flags);
    EXPECT_EQ(c.r, k.r);
    if (k.r == kErr) {
      EXPECT_EQ(c.err, k.err);
    }
    EXPECT_EQ(c.in_left, k.in_left);
    EXPECT_EQ(Show(c.out), Show(Out(k.out)));
  }
}

// A decoded composite is two code points: written whole or not at all.
TEST_P(Decoding, CompositeNeverWrittenInPart) {
  const std::string one = Out({0xCA}), both = Out({0xCA, 0x304});
  for (size_t room = 0; room < both.size(); ++room) {
    SCOPED_TRACE(room);
    Conv c(m(), 0);
    Call r = c.Run(H("88 62"), room);
    HK_EXPECT_STOPPED(r, E2BIG, 0u);
    EXPECT_EQ(r.out, "");
  }
  Conv c(m(), 0);
  EXPECT_EQ(Show(c.Run(H("88 62"), both.size()).out), Show(both));
  EXPECT_GT(both.size(), one.size());
}

INSTANTIATE_TEST_SUITE_P(Pairs, Decoding, ::testing::ValuesIn(DecodingTargets()), TargetName);

}  // namespace
}  // namespace hk
