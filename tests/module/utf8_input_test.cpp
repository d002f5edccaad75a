// UTF-8 read strictly through the UTF-8 pair: every form a strict reader
// rejects, counted as Unicode's maximal subparts (each illegal character is
// the longest prefix of a well-formed sequence, or one byte), a sequence cut
// by the end of the input, and the byte-order mark.
#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

class Utf8Input : public ModuleTest {};

TEST_P(Utf8Input, IllegalSequencesCountedAsMaximalSubparts) {
  struct Case {
    const char *name;
    std::string bad;       // between "<" and ">"
    const char *replaced;  // one "?" per illegal character
    size_t tail = 0;       // bytes of well-formed characters at the end of `bad`
  } cases[] = {
      {"overlong NUL", H("C0 80"), "??"},
      {"overlong, two bytes", H("C1 BF"), "??"},
      {"overlong, three bytes", H("E0 80 AF"), "???"},
      {"overlong, four bytes", H("F0 80 80 AF"), "????"},
      {"surrogate, high", H("ED A0 80"), "???"},
      {"surrogate, low", H("ED BF BF"), "???"},
      {"above U+10FFFF", H("F4 90 80 80"), "????"},
      {"lead F5", H("F5 80 80 80"), "????"},
      {"five-byte form", H("F8 88 80 80 80"), "?????"},
      {"six-byte form", H("FC 84 80 80 80 80"), "??????"},
      {"stray continuation", H("80"), "?"},
      {"stray continuations", H("80 BF"), "??"},
      {"invalid lead FE", H("FE"), "?"},
      {"invalid lead FF", H("FF"), "?"},
      {"three-byte prefix, then ASCII", H("E4 B8 41"), "?A", 1},
      {"two-byte prefix, then ASCII", H("C2 41"), "?A", 1},
      {"four-byte prefix of three, then ASCII", H("F0 9F 98 41"), "?A", 1},
      {"prefix, then a whole sequence", H("E4 B8 E4 B8 80"), "?\xA4\x40", 3},
      {"prefix, then a lead", H("E4 C2 A2"), "?\xA2\x46", 2},
      {"prefix of a surrogate at the end of a string", H("ED A0"), "??"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string in = "<" + k.bad + ">";
    {
      Conv c(m(), 0);
      Call r = c.Run(in);
      HK_EXPECT_STOPPED(r, EILSEQ, 1u);
      EXPECT_EQ(r.out, "<");
    }
    {
      Conv c(m(), ILLEGAL_REPLACE_CHARS);
      Call r = c.Run(in);
      EXPECT_EQ(r.r, 0u);
      EXPECT_EQ(r.consumed, in.size());
      EXPECT_EQ(Show(r.out + c.Flush().out), Show(std::string("<") + k.replaced + ">"));
    }
    // What follows the illegal characters, converted.
    std::string kept;
    for (const char *q = k.replaced; *q; ++q)
      if (*q != '?') kept += *q;
    {
      // The hex shows every byte the reader took as illegal.
      std::string hex;
      for (size_t i = 0; i < k.bad.size() - k.tail; ++i) {
        char one[8];
        snprintf(one, sizeof one, "IL--%02X", static_cast<unsigned char>(k.bad[i]));
        hex += one;
      }
      Conv c(m(), ILLEGAL_REPLACE_HEX);
      Call r = c.Run(in);
      EXPECT_EQ(r.r, 0u);
      EXPECT_EQ(Show(r.out + c.Flush().out), Show("<" + hex + kept + ">"));
    }
    {
      Conv c(m(), ILLEGAL_DISCARD);
      Call r = c.Run(in);
      EXPECT_EQ(r.r, 0u);
      EXPECT_EQ(Show(r.out + c.Flush().out), Show("<" + kept + ">"));
    }
  }
}

// The exact hex of a few, where the illegal characters are known.
TEST_P(Utf8Input, HexShowsTheIllegalBytes) {
  struct Case {
    std::string in;
    const char *out;
  } cases[] = {
      {H("F4 90 80 80 41"), "IL--F4IL--90IL--80IL--80A"},
      {H("E4 B8 41"), "IL--E4IL--B8A"},
      {H("C0 80"), "IL--C0IL--80"},
      {H("F8 88 80 80 80"), "IL--F8IL--88IL--80IL--80IL--80"},
      {H("ED A0 80"), "IL--EDIL--A0IL--80"},
  };
  for (const Case &k : cases) {
    Conv c(m(), ILLEGAL_REPLACE_HEX);
    Call r = c.Run(k.in);
    EXPECT_EQ(r.r, 0u);
    EXPECT_EQ(r.out + c.Flush().out, k.out) << Show(k.in);
  }
}

TEST_P(Utf8Input, WellFormedEdges) {
  struct Case {
    const char *name;
    std::string in;
    size_t r;
    std::string out;
  } cases[] = {
      {"last ASCII", H("7F"), 0, H("7F")},
      {"first two-byte", H("C2 A2"), 0, H("A2 46")},
      {"U+FFFD", H("EF BF BD"), 0, H("A1 5A")},
      {"beyond the BMP", H("F0 A0 80 A1"), 0, H("9C 71")},
      {"U+10FFFF has no code", H("F4 8F BF BF"), 4, "?"},
      {"U+0800 has no code", H("E0 A0 80"), 3, "?"},
      {"first after the surrogates", H("EE 80 80"), 3, "?"},
      {"composite", Utf8({0xCA, 0x304}), 0, H("88 62")},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Conv c(m(), 0);
    Call r = c.Run(k.in);
    EXPECT_EQ(r.r, k.r);
    EXPECT_EQ(Show(r.out + c.Flush().out), Show(k.out));
  }
}

// A well-formed prefix cut by the end of the input is incomplete: EINVAL with
// nothing of it consumed, completed by the next call; the one-shot call fails
// with EINVAL, or writes "?" for it under ILLEGAL_REPLACE_CHARS.
TEST_P(Utf8Input, SequenceCutByTheEnd) {
  for (const std::string &cut : {H("C2"), H("E4"), H("E4 B8"), H("F0"), H("F0 A0"), H("F0 A0 80"), H("ED 9F")}) {
    SCOPED_TRACE(Show(cut));
    Conv c(m(), ILLEGAL_REPLACE_CHARS);
    Call a = c.Run("A" + cut);
    HK_EXPECT_STOPPED(a, EINVAL, 1u);
    EXPECT_EQ(a.out, "A");
    StrCall s = RunStr(m(), "A" + cut, 16, 0);
    EXPECT_EQ(s.r, kErr);
    EXPECT_EQ(s.err, EINVAL);
    EXPECT_EQ(s.in_left, cut.size());
    StrCall t = RunStr(m(), "A" + cut, 16, ILLEGAL_REPLACE_CHARS);
    EXPECT_EQ(t.r, 0u);
    EXPECT_EQ(t.out, "A?");
  }
  Conv c(m(), 0);
  EXPECT_EQ(c.Run(H("E4 B8")).err, EINVAL);
  Call b = c.Run(H("E4 B8 80"));
  EXPECT_EQ(b.r, 0u);
  EXPECT_EQ(Show(b.out), Show(H("A4 40")));
}

// A leading byte-order mark is dropped, as readers of UTF-8 files expect;
// anywhere else U+FEFF is an ordinary character, which Big5-HKSCS-2008 lacks.
TEST_P(Utf8Input, ByteOrderMark) {
  const std::string bom = H("EF BB BF");
  struct Case {
    const char *name;
    std::string in;
    int flags;
    size_t r;
    std::string out;
  } cases[] = {
      {"leading, dropped", bom + "A", 0, 0, "A"},
      {"alone", bom, 0, 0, ""},
      {"inside, non-identical", "A" + bom + "B", 0, 3, "A?B"},
      {"second one, non-identical", bom + bom, 0, 3, "?"},
      {"inside, as hex", "A" + bom, NON_ID_REPLACE_HEX, 3, "ANI--EFNI--BBNI--BF"},
      {"inside, discarded", "A" + bom + "B", NON_ID_DISCARD, 3, "AB"},
      // Input whose mark another converter has taken: U+FEFF is text, also first.
      {"leading, the mark already taken", bom + "A", ICV_NO_BOM, 3, "?A"},
      {"alone, the mark already taken", bom, ICV_NO_BOM, 3, "?"},
      {"leading, the mark already taken, as hex", bom, ICV_NO_BOM | NON_ID_REPLACE_HEX, 3, "NI--EFNI--BBNI--BF"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Conv c(m(), k.flags);
    Call r = c.Run(k.in);
    EXPECT_EQ(r.r, k.r);
    EXPECT_EQ(Show(r.out + c.Flush().out), Show(k.out));
  }
  // Cut inside the mark: still the leading one.
  Conv c(m(), 0);
  Call a = c.Run(H("EF BB"));
  EXPECT_EQ(a.err, EINVAL);
  EXPECT_EQ(a.consumed, 0u);
  Call b = c.Run(bom + "A");
  EXPECT_EQ(b.r, 0u);
  EXPECT_EQ(b.out, "A");
  // The flag outlasts a reset: each new stream's first U+FEFF is text too.
  {
    Conv t(m(), ICV_NO_BOM);
    EXPECT_EQ(t.Run("A").out + t.Flush().out, "A");
    EXPECT_EQ(t.Run(bom + "B").out, "?B");
    // A stop at the mark under ICV_NON_ID_STOP leaves it unread, and it is
    // still text at the retry.
    Conv u(m(), ICV_NO_BOM | ICV_NON_ID_STOP);
    Call stop = u.Run(bom + "C");
    EXPECT_EQ(stop.err, EILSEQ);
    EXPECT_EQ(stop.consumed, 0u);
    int flags = ICV_NO_BOM;
    ASSERT_EQ(m().iconvctl(u.cd(), CTL_SET_FLAGS, &flags), 0);
    EXPECT_EQ(u.Run(bom + "C").out, "?C");
  }
  // The one-shot call drops it too.
  StrCall s = RunStr(m(), bom + "A", 16, 0);
  EXPECT_EQ(s.r, 0u);
  EXPECT_EQ(s.out, "A");
}

// Illegal and non-identical characters under each policy; the counts are of
// input bytes, the hex shows the UTF-8 bytes.
TEST_P(Utf8Input, Policies) {
  const std::string bad = H("FF"), thai = Utf8({0x0E01}), euro = Utf8({0x20AC}), emoji = Utf8({0x1F600});
  const PolicyCase cases[] = {
      {"illegal, no flag", 0, "A" + bad + "B", kErr, EILSEQ, 1, "A"},
      {"illegal, discard", ILLEGAL_DISCARD, "A" + bad + "B", 0, 0, 3, "AB"},
      {"illegal, replace chars", ILLEGAL_REPLACE_CHARS, "A" + bad + "B", 0, 0, 3, "A?B"},
      {"discard before hex", ILLEGAL_DISCARD | ILLEGAL_REPLACE_HEX, bad, 0, 0, 1, ""},
      {"chars before hex", ILLEGAL_REPLACE_CHARS | ILLEGAL_REPLACE_HEX, bad, 0, 0, 1, "?"},
      {"illegal ignores non-identical flags", NON_ID_DISCARD | NON_ID_REPLACE_HEX, bad, kErr, EILSEQ, 0, ""},
      {"non-identical, default", 0, thai, 3, 0, 3, "?"},
      {"non-identical, discard", NON_ID_DISCARD, "A" + thai + "B", 3, 0, 5, "AB"},
      {"non-identical, hex", NON_ID_REPLACE_HEX, thai, 3, 0, 3, "NI--E0NI--B8NI--81"},
      {"non-identical, four bytes as hex", NON_ID_REPLACE_HEX, emoji, 4, 0, 4, "NI--F0NI--9FNI--98NI--80"},
      {"non-identical, discard before hex", NON_ID_DISCARD | NON_ID_REPLACE_HEX, thai, 3, 0, 3, ""},
      {"non-identical ignores illegal flags", ILLEGAL_DISCARD | ILLEGAL_REPLACE_HEX, thai, 3, 0, 3, "?"},
      {"count by bytes", NON_ID_DISCARD, thai + euro + Utf8({0x304}) + "A" + Utf8({0x80}) + emoji, 14, 0, 15, "A"},
      {"count lost by an error", 0, thai + bad, kErr, EILSEQ, 3, "?"},
  };
  TranslitPath none(m(), "/nonexistent/hk-test/glyphfold.so.1");
  CheckPolicyCases(m(), cases, Flush::AfterSuccess);
}

// Hex restore reads the IL--/NI-- strings as ASCII, as the other encodings do.
TEST_P(Utf8Input, HexRestore) {
  struct Case {
    int flags;
    std::string in;
    std::string out;
  } cases[] = {
      {ILLEGAL_RESTORE_HEX, "IL--A4IL--40x", H("A4 40") + "x"},
      {NON_ID_RESTORE_HEX, "NI--88NI--62", H("88 62")},
      {ILLEGAL_RESTORE_HEX, "NI--41", "NI--41"},
      {ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "IL--4" + Utf8({0x4E00}), "IL--4" + H("A4 40")},
  };
  for (const Case &k : cases) {
    Conv c(m(), k.flags);
    Call r = c.Run(k.in);
    EXPECT_EQ(r.r, 0u);
    EXPECT_EQ(Show(r.out + c.Flush().out), Show(k.out)) << Show(k.in);
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, Utf8Input,
                         ::testing::ValuesIn(Targets({Build::Fast, Build::Generic}, "UTF-8@BIG5-HKSCS2008")),
                         TargetName);

}  // namespace
}  // namespace hk
