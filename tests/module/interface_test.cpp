// Entry points, control requests, the one-shot call and the byte-level
// behaviour of the pairs, through dlopen of the test builds of the modules:
// what holds for any pair runs on every pair, the rest on the UCS-4BE encoder.
#include <climits>
#include <thread>
#include <vector>

#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

// A pair's own samples for the tests that run on every pair.
class AnyPair : public ModuleTest {
 protected:
  // The three values below derive from the pair the test is instantiated with, so one test body
  // can build its input and its expected output for whichever pair is running.
  Enc from() const { return FromEnc(GetParam().pair); }
  Enc to() const { return ToEnc(GetParam().pair); }
  // A Big5 source marks a decoding pair. Tests branch on this where the two directions differ, for
  // instance in the composite fields after an open or in the characters the target lacks.
  bool decodes() const { return from() == Enc::Big5; }
  // ASCII text as the pair reads it and as it writes it.
  std::string In(const std::string &ascii) const { return Encode(from(), Codes(ascii)); }
  // Expected text goes through the target encoding because ASCII is not one byte per character
  // everywhere: "AB" is 2 bytes in UTF-8 but 8 in UCS-4BE.
  std::string Out(const std::string &ascii) const { return Encode(to(), Codes(ascii)); }
  // One illegal character, and the ASCII its hex replacement writes.
  std::string Illegal() const { return from() == Enc::Ucs4be ? U({0xD800}) : from() == Enc::Utf8 ? H("FF") : H("80"); }
  // Hex replacement writes one "IL--XX" group per input byte, not per character. U+D800 in UCS-4BE
  // is the bytes 00 00 D8 00 and so gives four groups, while the one-byte samples FF and 80 give
  // one.
  std::string IllegalHex() const {
    return from() == Enc::Ucs4be ? "IL--00IL--00IL--D8IL--00" : from() == Enc::Utf8 ? "IL--FF" : "IL--80";
  }
  // The start of a character that the input ends inside.
  std::string Cut() const { return from() == Enc::Ucs4be ? H("00 00") : from() == Enc::Utf8 ? H("E4 B8") : H("A4"); }
  // A character the encoding pairs' Big5-HKSCS-2008 lacks (decoding has none).
  std::string Lacking() const { return Encode(from(), {0x0E01}); }

 private:
  // Widens each char to a code point, which is right for ASCII only: where char is signed, a byte
  // above 7F would turn into a huge value. The string's length is used, so an embedded NUL becomes
  // code point 0 instead of ending the text.
  static std::vector<uint32_t> Codes(const std::string &ascii) {
    return std::vector<uint32_t>(ascii.begin(), ascii.end());
  }
};

using EntryPoints = AnyPair;

// The version is exported as a data symbol, so it is read through a pointer and not called.
TEST_P(EntryPoints, LibVersionIsOne) { EXPECT_EQ(*m().lib_version, 1); }

// Every pair exports the same names; the test builds also the seam.
TEST_P(EntryPoints, ExportsTheNineteenNames) {
  const char *names[] = {"_icv_open",
                         "_icv_open_attr",
                         "_icv_iconv",
                         "_icv_close",
                         "_icv_iconvctl",
                         "_icv_iconvstr",
                         "_lib_version",
                         "_generic_iconv_open",
                         "_generic_iconv_close",
                         "_generic_iconv",
                         "ucs4be_desc",
                         "big5hk2008_desc",
                         "unicode_big5hk2008_tab",
                         "big5hk2008_unicode_tab",
                         "pinc_hkscs2008_tab",
                         "hkscs2008_pinc_tab",
                         "unicode_comp_hk_tab",
                         "__mbtowc_dense_big5hk",
                         "__wctomb_dense_big5hk"};
  // Ties the list to the count in the test's name: adding or dropping an entry stops the build
  // until both agree.
  static_assert(std::size(names) == 19);
  // dlsym looks up the plain spelling, so an entry point that lost its C linkage would fail here
  // even though the function still exists.
  for (const char *name : names) EXPECT_NE(dlsym(m().handle, name), nullptr) << name;
  EXPECT_NE(dlsym(m().handle, "hk_test_set_translit_path"), nullptr);
  // The pair's own machinery stays hidden.
  for (const char *name : {"pair_iconv", "pair_held_input_bytes", "_Z10pair_iconvP11iconv_statePPcPmS2_S3_"})
    EXPECT_EQ(dlsym(m().handle, name), nullptr) << name;
}

// Uses the open without attributes and then looks straight into the state. A change of the state's
// layout or of what open fills in shows up here first.
TEST_P(EntryPoints, OpenBindsThePairWithNoFlags) {
  Conv c(m(), 0, /*attr=*/false);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.Flags(), 0);
  // Decoding expands the composite codes into letter and mark, through the direct converter.
  EXPECT_EQ(c.st()->decompose, decodes() ? 1 : 0);
  EXPECT_NE(c.st()->comp_tab, nullptr);
  // Big5-HKSCS has four codes that stand for a letter plus a combining mark: U+00CA or U+00EA
  // followed by U+0304 or U+030C. The table is expected in both directions, so this check has no
  // condition.
  EXPECT_EQ(c.st()->comp_tab_len, 4u);
  EXPECT_EQ(c.st()->from_wchar, 0);
  EXPECT_EQ(c.st()->to_wchar, 0);
  EXPECT_EQ(c.st()->via_iconvstr, 0);
  // Only decoding pairs get the direct converter; on encoding pairs the pointer has to be null.
  EXPECT_EQ(c.st()->inc_to_inc != nullptr, decodes());
  // The Unicode sides keep data of their own (UCS-4 its byte order); Big5 keeps none.
  EXPECT_EQ(c.st()->from_enc_udata != nullptr, from() != Enc::Big5);
  EXPECT_EQ(c.st()->to_enc_udata != nullptr, to() != Enc::Big5);
}

TEST_P(EntryPoints, OpenAttrStoresEveryBitPattern) {
  // The open must not mask or reject anything: meaningless bits, negative values and both ends of
  // the bit range have to come back as given.
  for (int flags : {0, NON_ID_TRANSLITERATE, 0x7FFF0000, -1, INT_MIN, 0x12345678}) {
    Conv c(m(), flags);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.Flags(), flags);
    // Checked a second time in the state itself, so that a get request which altered the value on
    // its way out could not hide a wrong stored one.
    EXPECT_EQ(c.st()->flags, flags);
  }
}

TEST_P(EntryPoints, CloseOfNullHandleIsEBADF) {
  // Close returns nothing, so errno is the only sign of the failure and has to be cleared first.
  errno = 0;
  m().close(nullptr);
  EXPECT_EQ(errno, EBADF);
}

TEST_P(EntryPoints, ConvertWithNullHandleIsEBADF) {
  std::string in = In("A");
  // Kept apart from il, whose address is handed to the call and which could therefore be changed
  // by it.
  const size_t size = in.size();
  char out[4];
  char *ip = in.data(), *op = out;
  size_t il = in.size(), ol = sizeof out;
  errno = 0;
  EXPECT_EQ(m().iconv(nullptr, &ip, &il, &op, &ol), kErr);
  EXPECT_EQ(errno, EBADF);
  // A rejected handle must leave both pointers and both counts as they were, so that the caller
  // can repeat the call with a good handle.
  EXPECT_EQ(ip, in.data());
  EXPECT_EQ(il, size);
  EXPECT_EQ(op, out);
  EXPECT_EQ(ol, sizeof out);
}

TEST_P(EntryPoints, FlushWithNothingHeldNeedsNoRoom) {
  Conv c(m(), 0);
  EXPECT_EQ(c.Run(In("AB")).out, Out("AB"));
  // Plain letters leave nothing pending, so a flush offered zero bytes has to succeed and not
  // report E2BIG.
  Call f = c.Flush(0);
  EXPECT_EQ(f.r, 0u);
  EXPECT_EQ(f.out_left, 0u);
}

// ---- the encoding pairs ----

using Encoding = AnyPair;

// The pair's composite table is bound by the open.
TEST_P(Encoding, ComposedSequenceThroughOpen) {
  // U+00CA and U+0304 merge into the single code 88 62, and U+4E00 follows as A4 40: three code
  // points in, four bytes out.
  const std::string in = Encode(from(), {0xCA, 0x304, 0x4E00});
  {
    Conv c(m(), 0, false);
    Call r = c.Run(in, 10);
    EXPECT_EQ(r.r, 0u);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.consumed, in.size());
    EXPECT_EQ(Show(r.out), Show(H("88 62 A4 40")));
  }
  {
    Conv c(m(), 0, false);
    // With 3 bytes of room the composite takes 2, and the 1 left cannot hold A4 40. The call stops
    // with E2BIG, having consumed the letter and its mark but not U+4E00, which a caller can then
    // pass again.
    Call r = c.Run(in, 3);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, Encode(from(), {0xCA, 0x304}).size());
    EXPECT_EQ(Show(r.out), Show(H("88 62")));
    EXPECT_EQ(r.out_left, 1u);
  }
}

// Requests neither flush nor reset: a held composite prefix survives them.
TEST_P(Encoding, HeldMaterialSurvivesRequests) {
  Conv c(m(), ILLEGAL_RESTORE_HEX);
  // U+00CA may still join with a mark, so the call accepts it and writes nothing until it sees
  // what follows.
  EXPECT_EQ(c.Run(Encode(from(), {0xCA})).out, "");
  int v = 0;
  EXPECT_EQ(c.Ctl(CTL_GET_FLAGS, &v), 0);
  // The restore flag is kept in the new value because the second half of the test depends on it.
  c.SetFlags(ILLEGAL_RESTORE_HEX | NON_ID_DISCARD);
  EXPECT_EQ(Show(c.Run(Encode(from(), {0x304})).out), Show(H("88 62")));
  // "IL-" could be the start of an "IL--XX" group, so with the restore flag set it is held back
  // just as the letter was.
  EXPECT_EQ(c.Run(In("IL-")).out, "");
  // v still holds the flags read above, a nonzero value, so this request turns transliteration on.
  EXPECT_EQ(c.Ctl(CTL_SET_TRANSLITERATE, &v), 0);
  // Completes the held text to "IL--41", which is restored to the byte 41, the letter A. Had the
  // request dropped the held part, the output would not be a lone A.
  EXPECT_EQ(c.Run(In("-41")).out, "A");
}

TEST_P(Encoding, TransliterateWithoutLibraryStillGivesDefault) {
  // Points the module at a library that cannot be loaded, so the fallback is what gets tested.
  TranslitPath missing(m(), "/nonexistent/hk-test/glyphfold.so.1");
  Conv c(m(), 0);
  int one = 1;
  // Setting the flag succeeds and reads back as 1 although no library is there; only the function
  // pointer shows that nothing was loaded.
  EXPECT_EQ(c.Ctl(CTL_SET_TRANSLITERATE, &one), 0);
  int got = 0;
  EXPECT_EQ(c.Ctl(CTL_GET_TRANSLITERATE, &got), 0);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(c.st()->translit_fn, nullptr);
  Call r = c.Run(Lacking());
  // The return value counts input bytes, not characters: U+0E01 is one character but counts 4 in
  // UCS-4BE and 3 in UTF-8.
  EXPECT_EQ(r.r, Lacking().size());
  EXPECT_EQ(r.out, "?");
}

// ---- byte-level values of the pair ----

using PairValues = ModuleTest;

TEST_P(PairValues, SingleCharacters) {
  // One code point, the bytes expected for it and the expected return value, which is 4 (the input
  // size) when "?" replaces a character the target lacks. 0x110000 and 0x7FFFFFFF lie beyond
  // Unicode yet belong to this group: they are non-identical, not illegal. A combining mark with
  // no letter before it ends as "?" as well.
  struct Case {
    uint32_t cp;
    const char *out;
    size_t nonid;
  } cases[] = {
      {0x41, "41", 0},      {0x00, "00", 0},       {0x7F, "7F", 0},       {0x4E00, "A4 40", 0},  {0xA2, "A2 46", 0},
      {0xCA, "88 66", 0},   {0xEA, "88 A7", 0},    {0xF325, "88 62", 0},  {0xF327, "88 64", 0},  {0xF344, "88 A3", 0},
      {0xF346, "88 A5", 0}, {0x2550, "F9 F9", 0},  {0x256E, "F9 FB", 0},  {0x2570, "A2 A2", 0},  {0xFFFD, "A1 5A", 0},
      {0x3000, "A1 40", 0}, {0x20021, "9C 71", 0}, {0x2ADFF, "87 DC", 0}, {0x2F9D4, "8F F0", 0}, {0x1EBE, "88 63", 0},
      {0x80, "3F", 4},      {0xA1, "3F", 4},       {0x20AC, "3F", 4},     {0x0E01, "3F", 4},     {0x304, "3F", 4},
      {0x30C, "3F", 4},     {0x2F9D5, "3F", 4},    {0x30000, "3F", 4},    {0x1FFFE, "3F", 4},    {0x10FFFF, "3F", 4},
      {0x110000, "3F", 4},  {0x7FFFFFFF, "3F", 4}, {0xE000, "3F", 4},     {0xD7FF, "3F", 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << k.cp);
    // A fresh handle for each row keeps a letter held by one row from meeting the mark of another.
    Conv c(m(), 0);
    Call r = c.Run(U({k.cp}));
    EXPECT_EQ(r.r, k.nonid);
    EXPECT_EQ(r.consumed, 4u);
    // U+00CA and U+00EA are held until it is known that no mark follows, so their bytes come from
    // the flush. The two outputs are joined so that the table need not tell these rows from the
    // others.
    Call f = c.Flush();
    EXPECT_EQ(f.r, 0u);
    EXPECT_EQ(Show(r.out + f.out), Show(H(k.out)));
  }
}

TEST_P(PairValues, TwoByteCharacterNeverWrittenInPart) {
  Conv c(m(), 0);
  // A takes one of the two bytes and U+4E00 needs two, so the last byte stays unused and only A's
  // 4 input bytes are consumed.
  Call r = c.Run(U({'A', 0x4E00, 'B'}), 2);
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.err, E2BIG);
  EXPECT_EQ(r.consumed, 4u);
  EXPECT_EQ(r.out_left, 1u);
  EXPECT_EQ(Show(r.out), "A");
  // The same handle goes on from the character that did not fit; 3 bytes of room are exactly
  // enough for A4 40 42.
  Call r2 = c.Run(U({0x4E00, 'B'}), 3);
  EXPECT_EQ(r2.r, 0u);
  EXPECT_EQ(Show(r2.out), Show(H("A4 40 42")));
}

// The conversion loop's exits with the real encodings.
TEST_P(PairValues, LoopExits) {
  // Each row is one way out of the loop. With the output full, a remaining byte-order mark still
  // gives E2BIG although it would write nothing. An incomplete last character gives EINVAL even
  // with discard or replacement set, and the flag for skipping NUL has no effect on this call.
  // Three non-identical characters of 4 bytes each return 12.
  struct Case {
    const char *name;
    std::string in;
    size_t room;
    int flags;
    size_t r;
    int err;
    // Input bytes taken, 4 per character here: "ABC" with room for two letters consumes 8 of its
    // 12.
    size_t consumed;
    std::string out;
  } cases[] = {
      {"no input", "", 8, 0, 0, 0, 0, ""},
      {"no room", Ua("A"), 0, 0, kErr, E2BIG, 0, ""},
      {"all consumed", Ua("AB"), 8, 0, 0, 0, 8, "AB"},
      {"full after whole characters", Ua("ABC"), 2, 0, kErr, E2BIG, 8, "AB"},
      {"full, only a byte-order mark left", Ua("AB") + U({0xFEFF}), 2, 0, kErr, E2BIG, 8, "AB"},
      {"byte-order marks", U({0xFEFF, 'A', 0xFEFF, 0xFEFF, 'B', 0xFEFF}), 8, 0, 0, 0, 24, "AB"},
      {"incomplete final character", Ua("A") + H("00 00"), 8, 0, kErr, EINVAL, 4, "A"},
      {"incomplete, discard does not apply", Ua("A") + H("00 00 00"), 8, ILLEGAL_DISCARD | ILLEGAL_REPLACE_CHARS, kErr,
       EINVAL, 4, "A"},
      {"surrogate", Ua("A") + U({0xD800}) + Ua("B"), 8, 0, kErr, EILSEQ, 4, "A"},
      {"NUL outside the one-shot call", U({'A', 0, 'B'}), 8, ICONVSTR_SKIP_NUL, 0, 0, 12, std::string("A\0B", 3)},
      {"three non-identical", U({0x20AC, 0x0E01, 0x80}), 8, 0, 12, 0, 12, "???"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Conv c(m(), k.flags);
    errno = 12345;
    Call r = c.Run(k.in, k.room);
    EXPECT_EQ(r.r, k.r);
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(r.consumed, k.consumed);
    EXPECT_EQ(Show(r.out), Show(k.out));
  }
}

// ---- UCS-4 reader ----

using Ucs4Reader = ModuleTest;

TEST_P(Ucs4Reader, IllegalValues) {
  // Surrogates from both ends of their two ranges, the noncharacters FFFE and FFFF, and values
  // with the top bit set. The range check has to treat each as illegal, unlike 0x7FFFFFFF in the
  // table above.
  for (const char *bytes : {"00 00 D8 00", "00 00 DB FF", "00 00 DC 00", "00 00 DF FF", "00 00 FF FE", "00 00 FF FF",
                            "80 00 00 00", "FF FF FF FF", "FF FE 00 00"}) {
    SCOPED_TRACE(bytes);
    Conv c(m(), 0);
    Call r = c.Run(Ua("A") + H(bytes) + Ua("B"));
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.err, EILSEQ);
    // Only the leading A is consumed. The illegal character stays unread, so the input position
    // tells the caller where it is.
    EXPECT_EQ(r.consumed, 4u);
    EXPECT_EQ(Show(r.out), "A");
    // Discarded as exactly four bytes.
    Conv d(m(), ILLEGAL_DISCARD);
    Call r2 = d.Run(Ua("A") + H(bytes) + Ua("B"));
    EXPECT_EQ(r2.r, 0u);
    // Show puts a space between bytes, so this means A directly followed by B. Dropping more or
    // fewer than four bytes would have damaged the B.
    EXPECT_EQ(Show(r2.out), "A B");
  }
}

TEST_P(Ucs4Reader, LittleEndianMarkDoesNotChangeByteOrder) {
  Conv c(m(), ILLEGAL_DISCARD);
  // Read as big-endian, the little-endian mark is the value FFFE0000, which is illegal and gets
  // discarded. The text after it still has to be read high byte first.
  Call r = c.Run(H("FF FE 00 00") + U({'A', 0x4E00}));
  EXPECT_EQ(r.r, 0u);
  EXPECT_EQ(Show(r.out), Show(H("41 A4 40")));
}

TEST_P(Ucs4Reader, ShortInputIsEINVALAndConsumesNothing) {
  for (size_t n = 1; n <= 3; ++n) {
    Conv c(m(), 0);
    // Zero bytes are a legal start of a character, so the reader has to report them as incomplete
    // rather than illegal and leave them for the caller to complete.
    Call r = c.Run(std::string(n, '\0'));
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(r.out, "");
  }
}

TEST_P(Ucs4Reader, ByteOrderAfterReset) {
  Conv c(m(), 0);
  EXPECT_EQ(Show(c.Run(Ua("A")).out), "A");
  EXPECT_EQ(c.Reset(), 0u);
  // After a reset a byte-order mark is again accepted at the start and writes nothing. The call
  // after the flush has no mark, which shows that big-endian reading does not depend on one.
  EXPECT_EQ(Show(c.Run(U({0xFEFF, 0x4E00})).out), Show(H("A4 40")));
  EXPECT_EQ(c.Flush().r, 0u);
  EXPECT_EQ(Show(c.Run(U({0x4E00})).out), Show(H("A4 40")));
}

// ---- control requests ----

using ControlRequests = AnyPair;

TEST_P(ControlRequests, Requests) {
  // In the get rows arg starts with a value unlike the answer wherever that matters, such as 7 or
  // 9 where 0 is due, to prove that it is overwritten. Any nonzero arg means "on" for the set
  // requests, and 0x900 is the two discard flags together: setting discard turns both on, clearing
  // turns both off, and reading answers 1 if either is set.
  struct Case {
    const char *name;
    int before;
    int request;
    int arg;
    int answer;  // value read back through arg (out requests)
    int after;   // flags afterwards
  } cases[] = {
      {"get flags", 0x12345678, CTL_GET_FLAGS, 0, 0x12345678, 0x12345678},
      {"get discard: none", NON_ID_TRANSLITERATE, CTL_GET_DISCARD, 7, 0, NON_ID_TRANSLITERATE},
      {"get discard: illegal only", ILLEGAL_DISCARD, CTL_GET_DISCARD, 0, 1, ILLEGAL_DISCARD},
      {"get discard: non-identical only", NON_ID_DISCARD, CTL_GET_DISCARD, 0, 1, NON_ID_DISCARD},
      {"get discard: both", 0x900, CTL_GET_DISCARD, 0, 1, 0x900},
      {"get transliterate: set", NON_ID_TRANSLITERATE | 1, CTL_GET_TRANSLITERATE, 0, 1, NON_ID_TRANSLITERATE | 1},
      {"get transliterate: clear", ~NON_ID_TRANSLITERATE, CTL_GET_TRANSLITERATE, 5, 0, ~NON_ID_TRANSLITERATE},
      {"set flags: any value", 0, CTL_SET_FLAGS, -2, -2, -2},
      {"set flags: meaningless bits", 0x3, CTL_SET_FLAGS, 0x70000000, 0x70000000, 0x70000000},
      {"set discard on", ILLEGAL_REPLACE_HEX, CTL_SET_DISCARD, 5, 5, ILLEGAL_REPLACE_HEX | 0x900},
      {"set discard off clears both", ILLEGAL_DISCARD | 0x4003, CTL_SET_DISCARD, 0, 0, 0x4003},
      {"set discard off, non-identical only", NON_ID_DISCARD | 0x200, CTL_SET_DISCARD, 0, 0, 0x200},
      {"set transliterate on", 0x900, CTL_SET_TRANSLITERATE, -1, -1, 0x900 | NON_ID_TRANSLITERATE},
      {"set transliterate off", -1, CTL_SET_TRANSLITERATE, 0, 0, ~NON_ID_TRANSLITERATE},
      {"get trivial", 0x7FFF, CTL_GET_TRIVIAL, 9, 0, 0x7FFF},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Conv c(m(), k.before);
    int arg = k.arg;
    errno = 0;
    EXPECT_EQ(c.Ctl(k.request, &arg), 0);
    EXPECT_EQ(arg, k.answer);
    // The whole word is compared, so a request that disturbs bits other than its own fails.
    EXPECT_EQ(c.st()->flags, k.after);
  }
}

TEST_P(ControlRequests, UnsupportedCodesAreENOTSUP) {
  for (int code : {0, 8, 9, 100, INT_MAX, -1, -7, INT_MIN}) {
    SCOPED_TRACE(code);
    Conv c(m(), 0x1234);
    // A marker value: a rejected request must neither write through arg nor touch the flags.
    int arg = 77;
    errno = 0;
    EXPECT_EQ(c.Ctl(code, &arg), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(arg, 77);
    EXPECT_EQ(c.st()->flags, 0x1234);
  }
}

TEST_P(ControlRequests, NullArgumentsStopTheProcess) {
  // In this style the child process runs the test program anew up to the death statement instead
  // of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text contains the assertion's file, line, function and expression, so moving or
  // rewording that assertion means updating this line too.
  const std::string msg =
      AssertMessage("../generic_iconv/iconv_common_impl", 80, "_icv_iconvctl", "cd != NULL && arg != NULL");
  Conv c(m(), 0);
  int arg = 0;
  EXPECT_DEATH(m().iconvctl(nullptr, CTL_GET_FLAGS, &arg), msg);
  EXPECT_DEATH(m().iconvctl(c.cd(), CTL_GET_FLAGS, nullptr), msg);
  // Checked before the code is looked at.
  EXPECT_DEATH(m().iconvctl(nullptr, 99, nullptr), msg);
  EXPECT_DEATH(m().iconvctl(c.cd(), -1, nullptr), msg);
}

TEST_P(ControlRequests, DefaultsAfterPlainOpen) {
  Conv c(m(), 0, false);
  // No illegal policy: the illegal character stops the call; non-identical ones become "?".
  const std::string lacking = decodes() ? "" : Lacking();
  Call r = c.Run(lacking + Illegal());
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.err, EILSEQ);
  // The lacking character was replaced and counts as consumed; the illegal one that stopped the
  // call does not.
  EXPECT_EQ(r.consumed, lacking.size());
  EXPECT_EQ(r.out, decodes() ? "" : "?");
}

TEST_P(ControlRequests, FlagsActFromTheNextCharacter) {
  Conv c(m(), 0);
  // The failed call leaves the handle usable, and the runs below pass the illegal character again
  // under new flags.
  EXPECT_TRUE(c.Run(Illegal()).failed());
  c.SetFlags(ILLEGAL_REPLACE_HEX);
  EXPECT_EQ(Show(c.Run(Illegal()).out), Show(Out(IllegalHex())));
  int on = 1;
  // Hex replacement is still set at this point, so the next run also shows that discarding wins
  // when both apply.
  EXPECT_EQ(c.Ctl(CTL_SET_DISCARD, &on), 0);
  const std::string lacking = decodes() ? "" : Lacking();
  Call r = c.Run(Illegal() + lacking + In("A"));
  // A discarded non-identical character still counts in the return value, while a discarded
  // illegal one adds nothing.
  EXPECT_EQ(r.r, lacking.size());
  EXPECT_EQ(r.out, Out("A"));
}

// ---- the one-shot call ----

// A one-shot call and what it must return, leave and write.
struct StrCase {
  const char *name;
  std::string in;
  size_t room;
  int flags;
  size_t r;
  // Compared only when r is the error value; in the other rows it is just a filler.
  int err;
  // Input bytes not consumed, as the call reports them through its length argument; a caller goes
  // on from there.
  size_t in_left;
  std::string out;
};

// Taking the array by reference keeps its length, so a table can grow without a separate count.
template <size_t N>
void CheckStrCases(const Module &m, const StrCase (&cases)[N]) {
  for (const StrCase &k : cases) {
    SCOPED_TRACE(k.name);
    StrCall c = RunStr(m, k.in, k.room, k.flags);
    EXPECT_EQ(c.r, k.r);
    if (k.r == kErr) {
      EXPECT_EQ(c.err, k.err);
    }
    EXPECT_EQ(c.in_left, k.in_left);
    // The room left must match the bytes expected: 2 bytes of room with "AB" written leaves 0.
    EXPECT_EQ(c.out_left, k.room - k.out.size());
    EXPECT_EQ(Show(c.out), Show(k.out));
  }
}

using OneShot = ModuleTest;

TEST_P(OneShot, Table) {
  // The one-shot call also flushes, so a held letter is written before the call returns, even
  // ahead of EILSEQ or EINVAL. If that flush lacks room, E2BIG takes the place of the other error
  // and the letter counts as unread: U+00CA and U+D800 with 1 byte of room leave all 8 bytes. NUL
  // stops the conversion and stays unread, so A, NUL, B leaves 8. Of the policies for illegal
  // characters tried here, only character replacement takes effect.
  const StrCase cases[] = {
      {"NUL ends the conversion", U({'A', 0, 'B'}), 16, 0, 0, 0, 8, "A"},
      {"NUL skipped", U({'A', 0, 'B'}), 16, ICONVSTR_SKIP_NUL, 0, 0, 0, "AB"},
      {"NUL first", U({0, 'B'}), 16, 0, 0, 0, 8, ""},
      {"NUL with the output exactly full", U({'A', 0, 'B'}), 1, 0, kErr, E2BIG, 8, "A"},
      {"held composite written by the flush", U({'A', 0xEA}), 16, 0, 0, 0, 0, "A" + H("88 A7")},
      // The held letter was never written, so it counts as not consumed: a
      // caller can go on from *input_len.
      {"flush finds no room", U({'A', 0xEA}), 2, 0, kErr, E2BIG, 4, "A"},
      {"held letter, output full before the mark", U({'A', 0xCA, 0xFEFF, 'B'}), 2, 0, kErr, E2BIG, 12, "A"},
      {"composite completed", U({0xEA, 0x30C}), 2, 0, 0, 0, 0, H("88 A5")},
      {"incomplete final character", Ua("A") + H("00 00"), 16, 0, kErr, EINVAL, 2, "A"},
      {"incomplete final character replaced", Ua("A") + H("00 00"), 16, ILLEGAL_REPLACE_CHARS, 0, 0, 0, "A?"},
      {"incomplete, with composite held", U({0xCA}) + H("00 00 03"), 16, 0, kErr, EINVAL, 3, H("88 66")},
      {"surrogate", U({'A', 0xD800, 'B'}), 16, 0, kErr, EILSEQ, 8, "A"},
      {"surrogate replaced", U({'A', 0xD800, 'B'}), 16, ILLEGAL_REPLACE_CHARS, 0, 0, 0, "A?B"},
      {"surrogate after held composite, flushed", U({'A', 0xCA, 0xD800}), 16, 0, kErr, EILSEQ, 4, "A" + H("88 66")},
      {"surrogate after held composite, flush finds no room", U({0xCA, 0xD800}), 1, 0, kErr, E2BIG, 8, ""},
      {"incomplete after held composite, flush finds no room", U({0xCA}) + H("00 00"), 1, 0, kErr, E2BIG, 6, ""},
      {"non-identical", U({'A', 0x0E01, 'B'}), 16, 0, 4, 0, 0, "A?B"},
      {"non-identical counts", U({0x0E01, 0x20AC, 0x304}), 16, ICONVSTR_SKIP_NUL, 12, 0, 0, "???"},
      {"discard flag dropped", U({'A', 0xD800}), 16, ILLEGAL_DISCARD, kErr, EILSEQ, 4, "A"},
      {"hex replacement flag dropped", U({0x0E01}), 64, NON_ID_REPLACE_HEX | NON_ID_DISCARD, 4, 0, 0, "?"},
      {"illegal hex flag dropped", U({0xD800}), 64, ILLEGAL_REPLACE_HEX | ILLEGAL_REPLACE_CHARS, 0, 0, 0, "?"},
      {"restore flag dropped", Ua("IL--41"), 64, ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, 0, 0, 0, "IL--41"},
      {"output full during the conversion", Ua("ABC"), 2, 0, kErr, E2BIG, 4, "AB"},
      {"empty input", "", 4, 0, 0, 0, 0, ""},
  };
  CheckStrCases(m(), cases);
}

TEST_P(OneShot, NoTransliteration) {
  TranslitPath lib(m(), HK_TRANSLIT_FIXTURE_PATH);
  // Both the library and the flag are provided, yet "?" must come out: this call takes no notice
  // of the transliteration flag.
  StrCall c = RunStr(m(), U({0x0E01}), 8, NON_ID_TRANSLITERATE);
  EXPECT_EQ(c.r, 4u);
  EXPECT_EQ(c.out, "?");
}

// A code point held back for a composite when the output room runs out, an
// illegal character or the end of the input comes: EILSEQ and EINVAL tell the
// caller that everything before *input_len was written, and a caller that goes
// on from *input_len after E2BIG (more room, the rest of the input) ends up
// with the whole conversion.
TEST_P(OneShot, HeldCodePointIsNeverLostAtAnError) {
  // The explicit length is needed because a plain literal would end at its first NUL and give an
  // empty string.
  const std::string cut2 = std::string("\0\0", 2);
  const struct {
    std::string text;
    const char *what;
  } cases[] = {
      {U({0xCA, 0xD800}), "held U+00CA before an illegal character"},
      {U({0xCA}) + cut2, "held U+00CA before a cut last character"},
      {U({0x41, 0xCA, 0xFEFF, 0x42}), "held U+00CA across a byte-order mark"},
      {U({0xEA, 0xFEFF, 0xE01}), "held U+00EA before a non-identical character"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    // The reference result, with room for the complete output; the runs below must be consistent
    // with it.
    const StrCall whole = RunStr(m(), k.text, 64, 0);
    // Tries each room from nothing up to the full output, so the output also runs out right at the
    // held letter.
    for (size_t room = 0; room <= whole.out.size(); ++room) {
      const StrCall part = RunStr(m(), k.text, room, 0);
      if (part.failed() && (part.err == EILSEQ || part.err == EINVAL)) {
        // Converting only the part reported as consumed must give the same bytes, which proves
        // that no held letter was counted as read but left unwritten.
        const StrCall head = RunStr(m(), k.text.substr(0, k.text.size() - part.in_left), 64, 0);
        EXPECT_EQ(Hex(part.out), Hex(head.out)) << "room " << room << " errno " << part.err;
      }
      if (room < whole.out.size() && part.failed() && part.err == E2BIG) {
        // Resumes where the short call stopped. For A, U+00CA, a mark and B with 2 bytes of room,
        // the first call writes A and leaves 12 bytes; the second starts at U+00CA and adds 88 66
        // 42, the rest of the full result.
        const StrCall more = RunStr(m(), k.text.substr(k.text.size() - part.in_left), 64, 0);
        EXPECT_EQ(Hex(part.out + more.out), Hex(whole.out)) << "room " << room;
        EXPECT_EQ(more.in_left, whole.in_left) << "room " << room;
      }
    }
  }
}

// The one-shot call's rules that hold for every pair.
using OneShotEveryPair = AnyPair;

TEST_P(OneShotEveryPair, Table) {
  // A string of its own, because a NUL inside a literal would cut the text short when it is turned
  // into a std::string.
  const std::string nul(1, '\0');
  // Sizes are computed through In and Out since character widths differ: the unread NUL and B are
  // 8 bytes in UCS-4BE but 2 in UTF-8. A room of 16 holds "A?B" even at four bytes per character,
  // so E2BIG comes only from the row meant to cause it.
  const StrCase cases[] = {
      {"NUL ends the conversion", In("A" + nul + "B"), 16, 0, 0, 0, In(nul + "B").size(), Out("A")},
      {"NUL skipped", In("A" + nul + "B"), 16, ICONVSTR_SKIP_NUL, 0, 0, 0, Out("AB")},
      {"incomplete final character", In("A") + Cut(), 16, 0, kErr, EINVAL, Cut().size(), Out("A")},
      {"incomplete final character replaced", In("A") + Cut(), 16, ILLEGAL_REPLACE_CHARS, 0, 0, 0, Out("A?")},
      {"illegal", In("A") + Illegal() + In("B"), 16, 0, kErr, EILSEQ, Illegal().size() + In("B").size(), Out("A")},
      {"illegal replaced", In("A") + Illegal() + In("B"), 16, ILLEGAL_REPLACE_CHARS, 0, 0, 0, Out("A?B")},
      {"discard flag dropped", In("A") + Illegal(), 16, ILLEGAL_DISCARD, kErr, EILSEQ, Illegal().size(), Out("A")},
      {"illegal hex flag dropped", Illegal(), 64, ILLEGAL_REPLACE_HEX | ILLEGAL_REPLACE_CHARS, 0, 0, 0, Out("?")},
      {"restore flag dropped", In("IL--41"), 64, ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, 0, 0, 0, Out("IL--41")},
      {"output full during the conversion", In("ABC"), Out("AB").size(), 0, kErr, E2BIG, In("C").size(), Out("AB")},
      {"empty input", "", 4, 0, 0, 0, 0, ""},
  };
  CheckStrCases(m(), cases);
  if (decodes()) return;
  // Non-identical characters are counted, and never transliterated here.
  TranslitPath lib(m(), HK_TRANSLIT_FIXTURE_PATH);
  StrCall c = RunStr(m(), In("A") + Lacking() + In("B"), 16, NON_ID_TRANSLITERATE);
  EXPECT_EQ(c.r, Lacking().size());
  EXPECT_EQ(c.out, "A?B");
}

// Each call has a state of its own, so calls on several threads at once give
// exactly the single-thread results.
TEST_P(OneShot, ThreadsGiveSingleThreadResults) {
  struct Job {
    std::string in;
    size_t room;
    int flags;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < 16; ++i) {
    std::string in;
    for (int j = 0; j < 40 + i; ++j) {
      // The index formula mixes the characters without randomness, so each run tests the same
      // inputs: i = 1, j = 5 gives 7 + 15 + 1 = 23, and 23 % 11 = 1 picks U+4E00. The divisor has
      // to stay equal to the number of entries.
      static const uint32_t pool[] = {'A', 0x4E00, 0xCA, 0x304, 0xEA, 0x30C, 0x0E01, 0xD800, 0, 0x20021, 0xFEFF};
      in += U({pool[(i * 7 + j * 3 + j / 5) % 11]});
    }
    // Every fourth job ends inside a character, which brings the incomplete-input path into the
    // mix.
    if (i % 4 == 3) in += H("00 00");
    // Every third job gets only 30 bytes of room so that some calls can run out of output.
    jobs.push_back({in, static_cast<size_t>(i % 3 == 0 ? 30 : 400), i % 4});
  }
  std::vector<StrCall> expected;
  expected.reserve(jobs.size());
  // The expected results are computed before the first thread starts, so nothing can disturb them.
  for (const Job &j : jobs) expected.push_back(RunStr(m(), j.in, j.room, j.flags));

  constexpr int kThreads = 8, kRounds = 200;
  // One counter per thread: each worker writes only its own slot, so no lock is needed, and the
  // vector is not resized while they run.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Jobs and results are captured by reference, which holds because the threads are joined
    // before these locals go away. The thread number is captured by value since the loop changes
    // it.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread starts at a different job, so different inputs are in conversion at the same
        // time; state shared between calls would mix them up.
        size_t i = static_cast<size_t>(t + round) % jobs.size();
        StrCall c = RunStr(m(), jobs[i].in, jobs[i].room, jobs[i].flags);
        const StrCall &e = expected[i];
        // The error code is compared only for jobs expected to fail, as errno means nothing after
        // a success.
        if (c.r != e.r || c.out != e.out || c.in_left != e.in_left || c.out_left != e.out_left ||
            (e.failed() && c.err != e.err))
          ++mismatches[t];
      }
    });
  }
  // The counters may be read only after the join, which also makes the workers' writes visible
  // here.
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

HK_INSTANTIATE_ALL_PAIRS(EntryPoints);
HK_INSTANTIATE_ALL_PAIRS(ControlRequests);
HK_INSTANTIATE_ALL_PAIRS(OneShotEveryPair);
// Composites and characters the target lacks arise only when encoding, so this suite runs on the
// encoding targets alone.
INSTANTIATE_TEST_SUITE_P(Builds, Encoding, ::testing::ValuesIn(EncodingTargets()), TargetName);
// These three suites spell out UCS-4BE input and Big5 output byte by byte, so they cannot run on
// the other pairs.
HK_INSTANTIATE_MODULES(PairValues);
HK_INSTANTIATE_MODULES(Ucs4Reader);
HK_INSTANTIATE_MODULES(OneShot);

}  // namespace
}  // namespace hk
