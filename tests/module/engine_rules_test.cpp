// Composite sequences, the treatment of illegal and non-identical characters
// and the hexadecimal restore, through dlopen of the module.
#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

// Converts in one call and flushes; the output of both together.
struct Whole {
  Call run;
  Call flush;
  std::string out() const { return run.out + flush.out; }
};
Whole ConvertAndFlush(const Module &m, int flags, const std::string &in) {
  Conv c(m, flags);
  Whole w;
  w.run = c.Run(in, 4096);
  w.flush = c.Flush(4096);
  EXPECT_EQ(w.flush.r, 0u);
  EXPECT_EQ(c.st()->comp_buf_len, 0u);
  EXPECT_EQ(c.st()->hex_buf_len, 0u);
  return w;
}

// ---- composite sequences ----

// Cases of one input encoding: a byte-order mark inside a sequence is dropped
// by the UCS-4 reader and is a character in UTF-8.
enum class Only { Both, Ucs4, Utf8 };

// On both encoding pairs: the input is built in the encoding the pair reads.
class Composites : public ModuleTest {
 protected:
  bool ucs4() const { return FromEnc(GetParam().pair) == Enc::Ucs4be; }
  // Code points as the pair reads them.
  std::string U(std::initializer_list<uint32_t> cps) const { return Encode(FromEnc(GetParam().pair), cps); }
  // Non-identical input bytes: the count the conversion reports for these.
  size_t N(std::initializer_list<uint32_t> cps) const { return U(cps).size(); }
  // One illegal character, and the ASCII its hex replacement writes.
  std::string Bad() const { return ucs4() ? hk::U({0xD800}) : H("FF"); }
  std::string BadHex() const { return ucs4() ? "IL--00IL--00IL--D8IL--00" : "IL--FF"; }
  std::string LackingHex() const { return ucs4() ? "NI--00NI--00NI--0ENI--01" : "NI--E0NI--B8NI--81"; }
};

TEST_P(Composites, OneBuffer) {
  struct Case {
    const char *name;
    std::string in;
    int flags;
    std::string out;
    size_t r;
    Only only = Only::Both;
  } cases[] = {
      {"CA 0304", U({0xCA, 0x304}), 0, H("88 62"), 0},
      {"CA 030C", U({0xCA, 0x30C}), 0, H("88 64"), 0},
      {"EA 0304", U({0xEA, 0x304}), 0, H("88 A3"), 0},
      {"EA 030C", U({0xEA, 0x30C}), 0, H("88 A5"), 0},
      {"broken by ASCII", U({0xCA, 'A'}), 0, H("88 66 41"), 0},
      {"held at the end, flushed", U({'A', 0xEA}), 0, H("41 88 A7"), 0},
      {"mark alone", U({0x304}), 0, "?", N({0x304})},
      {"mark, then a pair", U({0x30C, 0xCA, 0x30C}), 0, H("3F 88 64"), N({0x30C})},
      {"letter twice", U({0xCA, 0xCA, 0x304}), 0, H("88 66 88 62"), 0},
      {"letters of both rows", U({0xEA, 0xCA, 0x30C, 0xEA}), 0, H("88 A7 88 64 88 A7"), 0},
      {"two marks", U({0xEA, 0x304, 0x304}), 0, H("88 A3 3F"), N({0x304})},
      {"broken by a two-byte character", U({0xCA, 0x4E00}), 0, H("88 66 A4 40"), 0},
      {"broken by a non-identical character", U({0xCA, 0x0E01}), 0, H("88 66 3F"), N({0x0E01})},
      {"broken by NUL", U({0xCA, 0}), 0, H("88 66 00"), 0},
      {"byte-order mark inside the sequence", U({0xCA, 0xFEFF, 0x304}), 0, H("88 62"), 0, Only::Ucs4},
      {"byte-order marks then the end", U({0xEA, 0xFEFF, 0xFEFF}), 0, H("88 A7"), 0, Only::Ucs4},
      // In UTF-8 U+FEFF after the first character is one that Big5-HKSCS-2008 lacks.
      {"U+FEFF inside the sequence", Utf8({0xCA, 0xFEFF, 0x304}), 0, H("88 66 3F 3F"), 5, Only::Utf8},
      {"the precomposed letter stays itself", U({0x1EBE, 0x304}), 0, H("88 63 3F"), N({0x304})},
      // A failing read after the letter holds it; discard keeps it held.
      {"illegal inside, discarded", U({0xCA}) + Bad() + U({0x304}), ILLEGAL_DISCARD, H("88 62"), 0},
      // A non-empty replacement writes the held letter first.
      {"illegal inside, replaced", U({0xCA}) + Bad() + U({0x304}), ILLEGAL_REPLACE_CHARS, H("88 66 3F 3F"), N({0x304})},
      {"illegal inside, hex", U({0xCA}) + Bad() + U({'A'}), ILLEGAL_REPLACE_HEX, H("88 66") + BadHex() + "A", 0},
      {"non-identical hex after letter", U({0xEA, 0x0E01}), NON_ID_REPLACE_HEX, H("88 A7") + LackingHex(), N({0x0E01})},
      {"non-identical discarded after letter", U({0xEA, 0x20AC, 0x30C}), NON_ID_DISCARD, H("88 A7"),
       N({0x20AC, 0x30C})},
  };
  for (const Case &k : cases) {
    if (k.only != Only::Both && (k.only == Only::Ucs4) != ucs4()) continue;
    SCOPED_TRACE(k.name);
    Whole w = ConvertAndFlush(m(), k.flags, k.in);
    EXPECT_EQ(w.run.r, k.r);
    EXPECT_EQ(w.run.consumed, k.in.size());
    EXPECT_EQ(Show(w.out()), Show(k.out));
  }
}

// A sequence split at the call boundary is completed by the next call.
TEST_P(Composites, SplitAcrossCalls) {
  struct Case {
    const char *name;
    std::string first, second;
    std::string out1, out2;
    size_t r2;
    Only only = Only::Both;
  } cases[] = {
      {"completed", U({'A', 0xCA}), U({0x304, 'B'}), "A", H("88 62 42"), 0},
      {"completed with 030C", U({0xEA}), U({0x30C}), "", H("88 A5"), 0},
      {"broken", U({0xCA}), U({'A'}), "", H("88 66 41"), 0},
      {"broken by the same letter", U({0xCA}), U({0xCA, 0x30C}), "", H("88 66 88 64"), 0},
      {"broken by a mark of no row", U({0xEA}), U({0x301}), "", H("88 A7 3F"), N({0x301})},
      {"byte-order mark first", U({0xCA}), U({0xFEFF, 0x30C}), "", H("88 64"), 0, Only::Ucs4},
  };
  for (const Case &k : cases) {
    if (k.only == Only::Ucs4 && !ucs4()) continue;
    SCOPED_TRACE(k.name);
    Conv c(m(), 0);
    Call a = c.Run(k.first);
    EXPECT_EQ(a.r, 0u);
    EXPECT_EQ(a.consumed, k.first.size());
    EXPECT_EQ(Show(a.out), Show(k.out1));
    Call b = c.Run(k.second);
    EXPECT_EQ(b.r, k.r2);
    EXPECT_EQ(b.consumed, k.second.size());
    EXPECT_EQ(Show(b.out), Show(k.out2));
    Call f = c.Flush();
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(c.st()->comp_buf_len, 0u);
  }
}

// Held code points across a byte-order mark that ends a call; in UTF-8,
// U+FEFF there is a character that breaks the sequence.
TEST_P(Composites, MarkEndsCallWhileHeld) {
  Conv c(m(), 0);
  EXPECT_EQ(c.Run(U({0xCA})).out, "");
  Call b = c.Run(U({0xFEFF}));
  EXPECT_EQ(b.consumed, U({0xFEFF}).size());
  if (ucs4()) {
    EXPECT_EQ(b.r, 0u);
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(c.st()->comp_buf_len, 1u);
    EXPECT_EQ(Show(c.Run(U({0x30C})).out), Show(H("88 64")));
  } else {
    EXPECT_EQ(b.r, 3u);
    EXPECT_EQ(Show(b.out), Show(H("88 66 3F")));
    EXPECT_EQ(c.st()->comp_buf_len, 0u);
    EXPECT_EQ(c.Run(U({0x30C})).out, "?");
  }
}

TEST_P(Composites, FlushWritesHeldLetter) {
  Conv c(m(), 0);
  EXPECT_EQ(c.Run(U({0xEA})).out, "");
  EXPECT_EQ(c.st()->comp_buf_len, 1u);
  // No room: nothing written, still held.
  Call f1 = c.Flush(1);
  EXPECT_EQ(f1.r, kErr);
  EXPECT_EQ(f1.err, E2BIG);
  EXPECT_EQ(f1.out, "");
  EXPECT_EQ(f1.out_left, 1u);
  EXPECT_EQ(c.st()->comp_buf_len, 1u);
  Call f2 = c.Flush(2);
  EXPECT_EQ(f2.r, 0u);
  EXPECT_EQ(Show(f2.out), Show(H("88 A7")));
  EXPECT_EQ(c.st()->comp_buf_len, 0u);
  // Emptied: a following mark is alone.
  Call r = c.Run(U({0x304}));
  EXPECT_EQ(r.r, N({0x304}));
  EXPECT_EQ(r.out, "?");
}

// A call that fails leaves held code points exactly as they were.
TEST_P(Composites, FailedStepKeepsHeldCodePoints) {
  struct Case {
    const char *name;
    std::string second;
    size_t room;
    std::string retry_out;
  } cases[] = {
      {"completion does not fit", U({0x304}), 1, H("88 62")},
      {"broken, held letter does not fit", U({'A'}), 1, H("88 66 41")},
      {"broken, following character does not fit", U({0x4E00}), 3, H("88 66 A4 40")},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Conv c(m(), 0);
    EXPECT_EQ(c.Run(U({0xCA})).out, "");
    Call a = c.Run(k.second, k.room);
    HK_EXPECT_STOPPED(a, E2BIG, 0u);
    size_t written = a.out.size();
    // The broken case may write the held letter before the next character fails.
    if (written) {
      EXPECT_EQ(Show(a.out), Show(H("88 66")));
      EXPECT_EQ(c.st()->comp_buf_len, 0u);
    } else {
      EXPECT_EQ(c.st()->comp_buf_len, 1u);
    }
    Call b = c.Run(k.second, 16);
    EXPECT_EQ(b.r, 0u);
    EXPECT_EQ(Show(a.out + b.out), Show(k.retry_out));
    EXPECT_EQ(Show(c.Flush().out), "");
  }
}

// Unsplit: the completed sequence that does not fit consumes nothing and
// leaves nothing held; the retry reads it again.
TEST_P(Composites, CompletedSequenceDoesNotFit) {
  Conv c(m(), 0);
  Call a = c.Run(U({'A', 0xCA, 0x30C}), 2);
  HK_EXPECT_STOPPED(a, E2BIG, U({'A'}).size());
  EXPECT_EQ(a.out, "A");
  EXPECT_EQ(c.st()->comp_buf_len, 0u);
  Call b = c.Run(U({0xCA, 0x30C}), 2);
  EXPECT_EQ(b.r, 0u);
  EXPECT_EQ(Show(b.out), Show(H("88 64")));
}

// An illegal character right after the letter: the letter is held and the
// call stops at the illegal character.
TEST_P(Composites, IllegalAfterLetterStops) {
  Conv c(m(), 0);
  Call a = c.Run(U({0xCA}) + Bad() + U({0x304}));
  HK_EXPECT_STOPPED(a, EILSEQ, U({0xCA}).size());
  EXPECT_EQ(a.out, "");
  EXPECT_EQ(c.st()->comp_buf_len, 1u);
  // The caller skips the bad character; the letter still completes.
  EXPECT_EQ(Show(c.Run(U({0x304})).out), Show(H("88 62")));
}

TEST_P(Composites, IncompleteAfterLetter) {
  Conv c(m(), 0);
  const std::string mark = U({0x304}), cut = mark.substr(0, mark.size() - 1);
  Call a = c.Run(U({0xCA}) + cut);
  HK_EXPECT_STOPPED(a, EINVAL, U({0xCA}).size());
  EXPECT_EQ(a.out, "");
  Call b = c.Run(mark);
  EXPECT_EQ(b.r, 0u);
  EXPECT_EQ(Show(b.out), Show(H("88 62")));
}

// A pure reset returns the conversion to its initial state: held code points go.
TEST_P(Composites, PureResetDropsHeldCodePoints) {
  Conv c(m(), 0);
  EXPECT_EQ(c.Run(U({0xCA})).out, "");
  EXPECT_EQ(c.Reset(), 0u);
  EXPECT_EQ(c.st()->comp_buf_len, 0u);
  Call r = c.Run(U({0x304}));
  EXPECT_EQ(r.r, N({0x304}));
  EXPECT_EQ(r.out, "?");
  EXPECT_EQ(c.Flush().out, "");
}

// ---- illegal and non-identical characters ----

using Policies = ModuleTest;

TEST_P(Policies, Table) {
  const std::string sur = U({0xD800});
  const PolicyCase cases[] = {
      {"illegal, no flag", 0, Ua("A") + sur + Ua("B"), kErr, EILSEQ, 4, "A"},
      {"illegal, discard", ILLEGAL_DISCARD, Ua("A") + sur + Ua("B"), 0, 0, 12, "AB"},
      {"illegal, replace chars", ILLEGAL_REPLACE_CHARS, Ua("A") + sur + Ua("B"), 0, 0, 12, "A?B"},
      {"illegal, hex", ILLEGAL_REPLACE_HEX, sur, 0, 0, 4, "IL--00IL--00IL--D8IL--00"},
      {"illegal little-endian mark, hex", ILLEGAL_REPLACE_HEX, H("FF FE 00 00"), 0, 0, 4, "IL--FFIL--FEIL--00IL--00"},
      {"illegal above 0x7FFFFFFF, hex", ILLEGAL_REPLACE_HEX, H("80 00 00 41"), 0, 0, 4, "IL--80IL--00IL--00IL--41"},
      {"discard before hex", ILLEGAL_DISCARD | ILLEGAL_REPLACE_HEX, sur, 0, 0, 4, ""},
      {"discard before chars", ILLEGAL_DISCARD | ILLEGAL_REPLACE_CHARS, sur, 0, 0, 4, ""},
      {"chars before hex", ILLEGAL_REPLACE_CHARS | ILLEGAL_REPLACE_HEX, sur, 0, 0, 4, "?"},
      {"illegal ignores non-identical flags", NON_ID_DISCARD | NON_ID_REPLACE_HEX, sur, kErr, EILSEQ, 0, ""},
      {"non-identical, default", 0, U({0x0E01}), 4, 0, 4, "?"},
      {"non-identical, discard", NON_ID_DISCARD, U({'A', 0x0E01, 'B'}), 4, 0, 12, "AB"},
      {"non-identical, hex", NON_ID_REPLACE_HEX, U({0x0E01}), 4, 0, 4, "NI--00NI--00NI--0ENI--01"},
      {"non-identical, hex of plane 2", NON_ID_REPLACE_HEX, U({0x2F9D5}), 4, 0, 4, "NI--00NI--02NI--F9NI--D5"},
      {"non-identical, discard before hex", NON_ID_DISCARD | NON_ID_REPLACE_HEX, U({0x0E01}), 4, 0, 4, ""},
      {"non-identical ignores illegal flags", ILLEGAL_DISCARD | ILLEGAL_REPLACE_HEX, U({0x0E01}), 4, 0, 4, "?"},
      {"non-identical, replace chars has no effect", ILLEGAL_REPLACE_CHARS, U({0x20AC}), 4, 0, 4, "?"},
      {"transliterate without library", NON_ID_TRANSLITERATE, U({0x0E01}), 4, 0, 4, "?"},
      {"count by bytes", NON_ID_DISCARD, U({0x0E01, 0x20AC, 0x304, 'A', 0x80}), 16, 0, 20, "A"},
      {"count with hex", NON_ID_REPLACE_HEX | ILLEGAL_DISCARD, U({0x80, 0xD800, 0x81}), 8, 0, 12,
       "NI--00NI--00NI--00NI--80NI--00NI--00NI--00NI--81"},
      {"count lost by an error", 0, U({0x0E01, 0xD800}), kErr, EILSEQ, 4, "?"},
  };
  TranslitPath none(m(), "/nonexistent/hk-test/glyphfold.so.1");
  CheckPolicyCases(m(), cases, Flush::No);
}

// Output that ends before a replacement: nothing of it is written, and the
// retry writes all of it.
TEST_P(Policies, ReplacementThatDoesNotFit) {
  struct Case {
    int flags;
    std::string in;
    size_t room;
    std::string first, second;
    size_t r2;
  } cases[] = {
      {NON_ID_REPLACE_HEX, U({'A', 0x0E01}), 24, "A", "NI--00NI--00NI--0ENI--01", 4},
      {ILLEGAL_REPLACE_HEX, U({'A', 0xD800}), 10, "A", "IL--00IL--00IL--D8IL--00", 0},
      {0, U({'A', 0x0E01}), 1, "A", "?", 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.flags);
    Conv c(m(), k.flags);
    Call a = c.Run(k.in, k.room);
    HK_EXPECT_STOPPED(a, E2BIG, 4u);
    EXPECT_EQ(Show(a.out), Show(k.first));
    Call b = c.Run(k.in.substr(4), 24);
    EXPECT_EQ(b.r, k.r2);
    EXPECT_EQ(Show(b.out), Show(k.second));
  }
}

// ---- hexadecimal restore ----

using HexRestore = ModuleTest;

TEST_P(HexRestore, OneBuffer) {
  const int IL = ILLEGAL_RESTORE_HEX, NI = NON_ID_RESTORE_HEX;
  struct Case {
    int flags;
    std::string in;
    std::string out;
    size_t r;
  } cases[] = {
      {IL, Ua("IL--41"), "A", 0},
      {NI, Ua("NI--41"), "A", 0},
      {IL | NI, Ua("IL--41NI--42"), "AB", 0},
      {IL, Ua("IL--4f"), H("4F"), 0},
      {IL, Ua("IL--a0"), H("A0"), 0},
      {IL, Ua("il--41"), "il--41", 0},
      {IL, Ua("Il--41"), "Il--41", 0},
      {IL, Ua("NI--41"), "NI--41", 0},
      {NI, Ua("IL--41"), "IL--41", 0},
      {IL, Ua("IL--4G"), "IL--4G", 0},
      {IL, Ua("IL--G4"), "IL--G4", 0},
      {IL, Ua("IL-41"), "IL-41", 0},
      {IL, Ua("IIL--41"), "IA", 0},
      {NI, Ua("NNI--41"), "NA", 0},
      {IL | NI, Ua("NIL--41"), "NA", 0},
      {IL | NI, Ua("INI--41"), "IA", 0},
      {IL, Ua("IL--00"), H("00"), 0},
      {IL, Ua("IL--FF"), H("FF"), 0},
      {IL, Ua("IL--88IL--62"), H("88 62"), 0},
      {IL, Ua("xIL--41y"), "xAy", 0},
      {IL, Ua("IL--41") + U({0x0E01}), "A?", 4},
      {IL, Ua("IL--") + U({0x4E00}), "IL--" + H("A4 40"), 0},
      {IL, Ua("IL-") + U({0xCA, 0x304}), "IL-" + H("88 62"), 0},
      {IL, U({0xCA}) + Ua("IL--41"), H("88 66 41"), 0},
      {IL, Ua("IL--4") + U({0xFEFF}) + Ua("1"), "IL--41", 0},
      {IL | ILLEGAL_DISCARD, Ua("IL") + U({0xD800}) + Ua("--41"), "IL--41", 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(Show(k.in));
    Conv c(m(), k.flags);
    Call r = c.Run(k.in);
    EXPECT_EQ(r.r, k.r);
    EXPECT_EQ(r.consumed, k.in.size());
    Call f = c.Flush();
    EXPECT_EQ(Show(r.out + f.out), Show(k.out));
  }
}

TEST_P(HexRestore, SetsRestoredHex) {
  Conv c(m(), ILLEGAL_RESTORE_HEX);
  EXPECT_EQ(c.st()->restored_hex, 0);
  c.Run(Ua("IL--4"));
  EXPECT_EQ(c.st()->restored_hex, 0);
  c.Run(Ua("1xyz"));
  EXPECT_EQ(c.st()->restored_hex, 1);
}

TEST_P(HexRestore, IllegalInsideStringStops) {
  Conv c(m(), ILLEGAL_RESTORE_HEX);
  Call r = c.Run(Ua("IL") + U({0xD800}));
  HK_EXPECT_STOPPED(r, EILSEQ, 8u);
  EXPECT_EQ(r.out, "IL");
  EXPECT_EQ(c.st()->hex_buf_len, 0u);
}

// A string split at every character boundary gives the same byte.
TEST_P(HexRestore, SplitAtEveryCharacter) {
  const std::string in = Ua("xIL--7eNI--41y");
  for (size_t cut = 0; cut <= in.size(); cut += 4) {
    SCOPED_TRACE(cut / 4);
    Conv c(m(), ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX);
    Call a = c.Run(in.substr(0, cut));
    EXPECT_EQ(a.r, 0u);
    EXPECT_EQ(a.consumed, cut);
    Call b = c.Run(in.substr(cut));
    EXPECT_EQ(b.r, 0u);
    EXPECT_EQ(b.consumed, in.size() - cut);
    EXPECT_EQ(Show(a.out + b.out + c.Flush().out), Show("x~Ay"));
  }
}

TEST_P(HexRestore, WaitingCharactersAtFlush) {
  Conv c(m(), ILLEGAL_RESTORE_HEX);
  Call a = c.Run(Ua("AIL--4"));
  EXPECT_EQ(a.r, 0u);
  EXPECT_EQ(a.consumed, 24u);
  EXPECT_EQ(a.out, "A");
  EXPECT_EQ(c.st()->hex_buf_len, 5u);
  Call f1 = c.Flush(4);
  EXPECT_EQ(f1.r, kErr);
  EXPECT_EQ(f1.err, E2BIG);
  EXPECT_EQ(f1.out, "");
  EXPECT_EQ(c.st()->hex_buf_len, 5u);
  Call f2 = c.Flush(5);
  EXPECT_EQ(f2.r, 0u);
  EXPECT_EQ(f2.out, "IL--4");
  EXPECT_EQ(c.st()->hex_buf_len, 0u);
  EXPECT_EQ(c.Run(Ua("1")).out, "1");
}

// Waiting characters written at a mismatch, all or nothing.
// Waiting characters broken by a later one go out one at a time, each as
// text, as they would have in one call; what finds no room keeps waiting.
TEST_P(HexRestore, WaitingCharactersAtMismatch) {
  Conv c(m(), ILLEGAL_RESTORE_HEX);
  EXPECT_EQ(c.Run(Ua("IL-")).out, "");
  Call a = c.Run(Ua("xy"), 2);
  HK_EXPECT_STOPPED(a, E2BIG, 0u);
  EXPECT_EQ(a.out, "IL");
  EXPECT_EQ(c.st()->hex_buf_len, 1u);
  Call b = c.Run(Ua("xy"), 4);
  EXPECT_EQ(b.r, 0u);
  EXPECT_EQ(b.consumed, 8u);
  EXPECT_EQ(b.out, "-xy");
  EXPECT_EQ(c.st()->hex_buf_len, 0u);
  EXPECT_EQ(c.Run(Ua("y")).out, "y");
}

// A waiting "NI" broken by "L": N goes out, and I begins "IL--41".
TEST_P(HexRestore, WaitingCharactersAreLookedAtAgain) {
  Conv c(m(), ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX);
  EXPECT_EQ(c.Run(Ua("NI")).out, "");
  Call a = c.Run(Ua("L--41"));
  EXPECT_EQ(a.out + c.Flush().out, "NA");
}

// No room for the restored byte: nothing changes, and the retry writes it once.
TEST_P(HexRestore, NoRoomForRestoredByte) {
  Conv c(m(), ILLEGAL_RESTORE_HEX);
  EXPECT_EQ(c.Run(Ua("IL--4")).out, "");
  Call a = c.Run(Ua("1B"), 0);
  HK_EXPECT_STOPPED(a, E2BIG, 0u);
  EXPECT_EQ(c.st()->hex_buf_len, 5u);
  Call b = c.Run(Ua("1B"), 1);
  HK_EXPECT_STOPPED(b, E2BIG, 4u);
  EXPECT_EQ(b.out, "A");
  EXPECT_EQ(c.st()->hex_buf_len, 0u);
  Call d = c.Run(Ua("B"), 1);
  EXPECT_EQ(d.r, 0u);
  EXPECT_EQ(d.out, "B");
}

// Both restore flags cleared while characters wait: they come out before the
// text that follows them.
TEST_P(HexRestore, FlagsClearedWhileWaiting) {
  Conv c(m(), ILLEGAL_RESTORE_HEX);
  EXPECT_EQ(c.Run(Ua("xIL-")).out, "x");
  c.SetFlags(0);
  Call a = c.Run(Ua("AB"), 2);
  HK_EXPECT_STOPPED(a, E2BIG, 0u);
  EXPECT_EQ(a.out, "");
  EXPECT_EQ(c.st()->hex_buf_len, 3u);
  Call b = c.Run(Ua("AB"), 16);
  EXPECT_EQ(b.r, 0u);
  EXPECT_EQ(b.out, "IL-AB");
  EXPECT_EQ(c.st()->hex_buf_len, 0u);
  EXPECT_EQ(c.Flush().out, "");
}

TEST_P(HexRestore, FlagsClearedWhileWaitingThenError) {
  Conv c(m(), NON_ID_RESTORE_HEX);
  EXPECT_EQ(c.Run(Ua("NI")).out, "");
  c.SetFlags(0);
  Call a = c.Run(U({0xD800}));
  HK_EXPECT_STOPPED(a, EILSEQ, 0u);
  EXPECT_EQ(a.out + c.Flush().out, "NI");
}

TEST_P(HexRestore, PureResetDropsWaitingCharacters) {
  Conv c(m(), ILLEGAL_RESTORE_HEX);
  EXPECT_EQ(c.Run(Ua("IL-")).out, "");
  EXPECT_EQ(c.Reset(), 0u);
  EXPECT_EQ(c.st()->hex_buf_len, 0u);
  EXPECT_EQ(c.Run(Ua("-41")).out, "-41");
  EXPECT_EQ(c.Flush().out, "");
}

// Splitting a string across calls gives what one call gives: waiting
// characters that a later character breaks go out as text and that character
// gets an attempt of its own; an input that ends inside a character keeps the
// matched characters waiting for the rest.
TEST_P(HexRestore, SplitGivesWhatOneCallGives) {
  {
    Conv c(m(), ILLEGAL_RESTORE_HEX);
    Call a = c.Run(Ua("I"));
    Call b = c.Run(Ua("IL--41"));
    EXPECT_EQ(a.out + b.out + c.Flush().out, "IA");
  }
  {
    Conv c(m(), ILLEGAL_RESTORE_HEX);
    const std::string in = Ua("IL--41");
    Call a = c.Run(in.substr(0, 10));
    HK_EXPECT_STOPPED(a, EINVAL, 8u);
    EXPECT_EQ(a.out, "");
    Call b = c.Run(in.substr(8));
    EXPECT_EQ(a.out + b.out + c.Flush().out, "A");
  }
  {
    // The input really ends there: the flush writes what waited.
    Conv c(m(), ILLEGAL_RESTORE_HEX);
    Call a = c.Run(Ua("IL").append(2, '\0'));
    EXPECT_EQ(a.err, EINVAL);
    EXPECT_EQ(a.consumed, 8u);
    EXPECT_EQ(c.Flush().out, "IL");
  }
}

// Every cut of the text into two calls gives the one-call output; a cut
// character is completed by the second call, as after EINVAL a caller appends
// the rest.
TEST_P(HexRestore, EveryCutGivesTheOneCallOutput) {
  auto two_calls = [this](int flags, const std::string &text, size_t cut) {
    Conv c(m(), flags);
    std::string in = text;
    char buf[256];
    char *ip = in.data();
    size_t il = cut;
    char *op = buf;
    size_t ol = sizeof buf;
    m().iconv(c.cd(), &ip, &il, &op, &ol);
    il += text.size() - cut;
    m().iconv(c.cd(), &ip, &il, &op, &ol);
    m().iconv(c.cd(), nullptr, nullptr, &op, &ol);
    return std::string(buf, sizeof buf - ol);
  };
  const struct {
    const char *text;
    int flags;
    const char *one_call;
  } cases[] = {
      {"IIL--41", ILLEGAL_RESTORE_HEX, "IA"},
      {"NIL--41", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "NA"},
      {"IL--41", ILLEGAL_RESTORE_HEX, "A"},
      {"xNI--6a-", NON_ID_RESTORE_HEX, "xj-"},
      // After "NI--" meets "-", "I--" is no start of "IL--".
      {"NI---FF", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "NI---FF"},
      {"NIL--41", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "NA"},
      {"INI--4A", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "IJ"},
      {"IL-NI--30", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "IL-0"},
  };
  for (const auto &k : cases) {
    const std::string text = Ua(k.text);
    EXPECT_EQ(two_calls(k.flags, text, text.size()), k.one_call) << k.text;
    for (size_t cut = 1; cut < text.size(); ++cut)
      EXPECT_EQ(two_calls(k.flags, text, cut), k.one_call) << k.text << " cut after byte " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Composites, ::testing::ValuesIn(EncodingTargets()), TargetName);
HK_INSTANTIATE_MODULES(Policies);
HK_INSTANTIATE_MODULES(HexRestore);
// Also the production build, as the host loads it.
INSTANTIATE_TEST_SUITE_P(Production, HexRestore, ::testing::ValuesIn(Targets({Build::Production})), TargetName);

}  // namespace
}  // namespace hk
