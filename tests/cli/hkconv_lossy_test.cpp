// Characters the output encoding lacks: a summary after the run, and
// --unmappable=error stopping at the first with its place and code point.
#include "tests/cli/hkconv_fixture.h"

using namespace hkcli;

namespace {

const std::string euro = "\xE2\x82\xAC";
const std::string e_circumflex = "\xC3\x8A";  // held: it may start a composite

std::string utf16be(std::initializer_list<uint16_t> units) {
  std::string s;
  for (uint16_t u : units) s += {char(u >> 8), char(u)};
  return s;
}

}  // namespace

TEST_F(Hkconv, ReplacedCharactersAreSummedUpOnStandardError) {
  const std::string lead = "hkconv: ";
  const std::string head = " with no code in BIG5-HKSCS2008 ";
  std::string big(100000, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string input, line;
  } cases[] = {
      {{"-f", "UTF-8"},
       "A" + euro + "B" + euro,
       "2 characters" + head + "became \"?\"; the first, U+20AC, at byte offset 1"},
      {{"-f", "UCS-4BE"},
       ucs4({0x41, 0x4E00, 0x20AC, 0x1F600}),
       "2 characters" + head + "became \"?\"; the first, U+20AC, at byte offset 8"},
      {{"-f", "UTF-16BE"},
       utf16be({0x41, 0x20AC}),
       "1 character" + head + "became \"?\"; the first, U+20AC, at byte offset 2"},
      // A byte-order mark read at the start of the file still counts when
      // the character is found in a later read.
      {{"-f", "UTF-16", "--buffer-size=4"},
       std::string("\xFF\xFE"
                   "A\0"
                   "B\0\xAC\x20",
                   8),
       "1 character" + head + "became \"?\"; the first, U+20AC, at byte offset 6"},
      // Read by the C library, a U+FEFF inside the text is a character as it
      // is from UTF-8, not a byte-order mark to drop.
      {{"-f", "UTF-16LE"},
       std::string("A\0\xFF\xFE"
                   "B\0",
                   6),
       "1 character" + head + "became \"?\"; the first, U+FEFF, at byte offset 2"},
      // So is one at the start of what the C library gives: after the
      // file's own mark, which the C library took, in one read or in many,
      // after a dropped surrogate, and from an encoding without marks.
      {{"-f", "UTF-16"},
       std::string("\xFF\xFE\xFF\xFE"
                   "A\0",
                   6),
       "1 character" + head + "became \"?\"; the first, U+FEFF, at byte offset 2"},
      {{"-f", "UTF-16", "--buffer-size=1"},
       std::string("\xFF\xFE\xFF\xFE"
                   "A\0",
                   6),
       "1 character" + head + "became \"?\"; the first, U+FEFF, at byte offset 2"},
      {{"-f", "UTF-16", "--illegal=discard"},
       std::string("\xFF\xFE\x00\xD8\xFF\xFE"
                   "A\0",
                   8),
       "1 character" + head +
           "became \"?\"; the first, U+FEFF, at byte offset 4 of standard input\nhkconv: 1 illegal sequence in UTF-16 "
           "was dropped; the first, 00 d8, at byte offset 2"},
      {{"-f", "GB18030"},
       "\x84\x31\x95\x33"
       "A",
       "1 character" + head + "became \"?\"; the first, U+FEFF, at byte offset 0"},
      {{"-f", "UTF-8", "--unmappable=discard"},
       euro,
       "1 character" + head + "was dropped; the first, U+20AC, at byte offset 0"},
      {{"-f", "UTF-8", "--unmappable=hex"},
       euro + euro,
       "2 characters" + head + "were written as NI-- strings; the first, U+20AC, at byte offset 0"},
      // Illegal input dropped gets its own line.
      {{"-f", "UTF-8", "-c"},
       euro + "\xFF",
       "1 character" + head +
           "was dropped; the first, U+20AC, at byte offset 0 of standard input\nhkconv: 1 illegal sequence in UTF-8 "
           "was dropped; the first, ff, at byte offset 3"},
      // Across reads of the default size, after a held letter.
      {{"-f", "UTF-8"},
       big + e_circumflex + euro + big + euro,
       "2 characters" + head + "became \"?\"; the first, U+20AC, at byte offset 100002"},
      {{"-f", "UTF-8", "--buffer-size=1"},
       "x" + e_circumflex + euro,
       "1 character" + head + "became \"?\"; the first, U+20AC, at byte offset 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    Result r = run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, lead + c.line + " of standard input\n");
    std::vector<std::string> silent = c.args;
    silent.push_back("-s");
    r = run(silent, c.input);
    EXPECT_EQ(r.err, "");
  }
  // Over several files: the count of all, the first where it is.
  fs::path a = file("a.txt", "clean"), b = file("b.txt", "xy" + euro + euro);
  Result r = run({"-f", "UTF-8", a.string(), b.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            lead + "2 characters" + head + "became \"?\"; the first, U+20AC, at byte offset 2 of " + b.string() + "\n");
  // Nothing lost, nothing said.
  r = run({"-f", "UTF-8"}, mixed_utf8.substr(0, 8));
  EXPECT_EQ(r.err, "");
}

TEST_F(Hkconv, UnmappableErrorStopsAtTheFirstWithTheOutputBeforeIt) {
  std::string big(70000, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string input, output;  // output: hex, or the bytes when long
    std::string message;
  } cases[] = {
      {{"-f", "UTF-8"}, "A" + e_circumflex + euro + "B", "41 88 66", "U+20AC at byte offset 3"},
      {{"-f", "UTF-8", "--buffer-size=1"}, "A" + e_circumflex + euro + "B", "41 88 66", "U+20AC at byte offset 3"},
      {{"-f", "UCS-4BE"}, ucs4({0x41, 0xCA, 0x20AC, 0x42}), "41 88 66", "U+20AC at byte offset 8"},
      {{"-f", "UCS-4BE", "--buffer-size=1"}, ucs4({0xEA, 0x20AC}), "88 a7", "U+20AC at byte offset 4"},
      {{"-f", "UTF-16BE"}, utf16be({0x41, 0xCA, 0x20AC, 0x42}), "41 88 66", "U+20AC at byte offset 4"},
      // The first lacking character comes before later illegal input.
      {{"-f", "UTF-8"}, "A" + euro + "\xFF", "41", "U+20AC at byte offset 1"},
      {{"-f", "UTF-8", "--illegal=hex"}, "\xFF" + euro, "49 4c 2d 2d 46 46", "U+20AC at byte offset 1"},
      {{"-f", "UTF-8"}, big + euro, big, "U+20AC at byte offset 70000"},
      // A U+FEFF the C library gives is text, also the first.
      {{"-f", "UTF-16"},
       std::string("\xFF\xFE\xFF\xFE"
                   "A\0",
                   6),
       "",
       "U+FEFF at byte offset 2"},
      {{"-f", "GB18030"},
       "\x84\x31\x95\x33"
       "A",
       "",
       "U+FEFF at byte offset 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.push_back("--unmappable=error");
    Result r = run(args, c.input);
    EXPECT_EQ(r.status, 1);
    if (c.output.size() > 1000) {
      EXPECT_TRUE(r.out == c.output) << r.out.size() << " bytes";
    } else {
      EXPECT_EQ(hex(r.out), c.output);
    }
    EXPECT_EQ(r.err, "hkconv: standard input: cannot convert " + c.message + ": no code in BIG5-HKSCS2008\n");
  }
  // Illegal input before it is still illegal input.
  Result r = run({"-f", "UTF-8", "--unmappable=error"}, "A\xFF" + euro);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hkconv: standard input: illegal input at byte offset 1: ff\n");
}

// The module stops before the character: --stats counts what was read
// before it, whatever the size of the reads, on every route.
TEST_F(Hkconv, UnmappableErrorCountsOnlyWhatCameBeforeTheStop) {
  const std::string nbsp = "\xC2\xA0", head(1000, 'a'), tail(100000, 'b');
  struct Case {
    std::vector<std::string> args;
    std::string input, output;
    size_t offset, chars;
  } cases[] = {
      {{"-f", "UTF-8"}, head + nbsp + tail, head, 1000, 1000},
      {{"-f", "UTF-8"}, head + e_circumflex + nbsp + tail, head + "\x88\x66", 1002, 1001},
      {{"-f", "UCS-4BE"}, ucs4({'a', 'a', 0xA0, 'b'}), "aa", 8, 2},
      {{"-f", "UTF-16BE"}, utf16be({'a', 'a', 0xCA, 0xA0, 'b'}), "aa\x88\x66", 6, 3},
  };
  for (const Case &c : cases) {
    for (const char *size : {"1", "100", "4k", "64k", "1M"}) {
      SCOPED_TRACE(std::to_string(c.offset) + " " + size);
      std::vector<std::string> args = c.args;
      for (const char *a : {"--unmappable=error", "--stats", "--buffer-size"}) args.emplace_back(a);
      args.emplace_back(size);
      Result r = run(args, c.input);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out == c.output) << hex(r.out.substr(0, 64));
      EXPECT_EQ(r.err, "hkconv: standard input: cannot convert U+00A0 at byte offset " + std::to_string(c.offset) +
                           ": no code in BIG5-HKSCS2008\nhkconv: characters read: " + std::to_string(c.chars) +
                           ", bytes written: " + std::to_string(c.output.size()) + ", non-identical: 0\n");
    }
  }
}

TEST_F(Hkconv, DecodedTextIntoAnotherEncodingUsesTheSamePolicies) {
  // The stand-in decoder copies its input, so UTF-8 stands for decoded
  // Big5; the C library then writes ISO-8859-1, which lacks the euro sign.
  const std::string text = "\xC3\xA9" + euro + "x";  // é € x
  struct Case {
    std::string policy;
    int status;
    std::string out, err;
  } cases[] = {
      {"replace", 0, "\xE9?x",
       "hkconv: 1 character with no code in ISO-8859-1 became \"?\"; the first, U+20AC, at character 1 of standard "
       "input decoded\n"},
      {"discard", 0, "\xE9x", ""},
      {"hex", 0, "\xE9NI--E2NI--82NI--ACx", ""},
      {"error", 1, "\xE9",
       "hkconv: standard input: cannot convert U+20AC (character 1 decoded): no code in ISO-8859-1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.policy);
    Result r = run(
        {"--module-dir", HK_FAKE_DECODE_DIR, "-f", "BIG5-HKSCS2008", "-t", "ISO-8859-1", "--unmappable=" + c.policy},
        text);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Counted per file: the place is in the file where it is.
  fs::path a = file("a.big5", "abc"), b = file("b.big5", "x" + euro);
  Result r =
      run({"--module-dir", HK_FAKE_DECODE_DIR, "-f", "BIG5-HKSCS2008", "-t", "ISO-8859-1", a.string(), b.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "abcx?");
  EXPECT_NE(r.err.find("at character 1 of " + b.string() + " decoded"), std::string::npos) << r.err;
}

TEST_F(Hkconv, DecodingThatTheOutputEncodingStopsCountsOnlyWhatCameBefore) {
  // 一 (a4 40) is not in ISO-8859-1 or -15: the run stops there, under every
  // illegal-input policy, and the figures are of what came before, however
  // much of the file one read took in.
  const std::string text =
      "ab\x80"
      "c\xA3\xE1\x80\xA4\x40"
      "d\x80\x80\xA3\xE1\x80"
      "e\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, lines;
  } cases[] = {
      {{"--illegal=discard"},
       "abc",
       "characters read: 3, bytes written: 3, non-identical: 0\n"
       "hkconv: 3 illegal sequences in BIG5-HKSCS2008 were dropped; the first, 80, at byte offset 2 of "
       "standard input\n"},
      {{"--illegal=replace"},
       "ab?c??",
       "characters read: 3, bytes written: 6, non-identical: 0\n"
       "hkconv: 3 illegal sequences in BIG5-HKSCS2008 became \"?\"; the first, 80, at byte offset 2 of "
       "standard input\n"},
      {{"--illegal=hex"},
       "abIL--80cIL--A3IL--E1IL--80",
       "characters read: 3, bytes written: 27, non-identical: 0\n"
       "hkconv: 3 illegal sequences in BIG5-HKSCS2008 were written as IL-- strings; the first, 80, at byte offset 2 "
       "of standard input\n"},
      {{"--illegal=discard", "--compat=web", "-t", "ISO-8859-15"},
       "abc\xA4",
       "characters read: 4, bytes written: 4, non-identical: 0\n"
       "hkconv: 2 illegal sequences in BIG5-HKSCS2008 were dropped; the first, 80, at byte offset 2 of "
       "standard input\n"
       "hkconv: 1 code outside Big5-HKSCS-2008 read as the web reads it; the first, a3 e1, at byte offset 4 of "
       "standard input\n"},
  };
  for (const Case &c : cases)
    for (const char *size : {"1", "5", "64k"}) {
      SCOPED_TRACE(c.args[0] + " " + size);
      std::vector<std::string> args = {
          "-j1", "-f", "BIG5-HKSCS2008", "-t", "ISO-8859-1", "--unmappable=error", "--stats", "--buffer-size", size};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Result r = run(args, text);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.out);
      const std::string stop = "hkconv: standard input: cannot convert U+4E00 (character " +
                               std::to_string(c.out.size()) + " decoded): no code in ISO-8859-" +
                               (c.args.size() > 2 ? "15" : "1") + "\n";
      EXPECT_EQ(r.err, stop + "hkconv: " + c.lines);
    }
}

TEST_F(Hkconv, IllegalInputThatAPolicyTurnedIsSummedUpToo) {
  const std::string four_bad = "A\xFF" + std::string("\xC3(") + "\xE4\xB8Z\xC0";  // ff, c3, e4 b8, c0
  struct Case {
    std::vector<std::string> args;
    std::string input, out, line;
  } cases[] = {
      {{"-f", "UTF-8", "--illegal=replace"},
       four_bad,
       "A?"
       "?(?Z?",
       "4 illegal sequences in UTF-8 became \"?\"; the first, ff, at byte offset 1"},
      {{"-f", "UTF-8", "--illegal=discard"},
       four_bad,
       "A(Z",
       "4 illegal sequences in UTF-8 were dropped; the first, ff"},
      {{"-f", "UTF-8", "--illegal=hex"},
       "\xE4\xB8Z",
       "IL--E4IL--B8Z",
       "1 illegal sequence in UTF-8 was written as IL-- strings; the first, e4 b8, at byte offset 0"},
      // Bytes the C library rejects, and an incomplete last character.
      {{"-f", "UTF-16LE", "--illegal=replace"},
       std::string("A\0\0\xD8"
                   "B\0\x41",
                   7),
       "A?B?",
       "2 illegal sequences in UTF-16LE became \"?\"; the first, 00 d8, at byte offset 2"},
      // Exactly the bytes the reader rejected: a stray lead byte, not the
      // line feed after it, which is kept.
      {{"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--illegal=replace"},
       "A\xA4\nB",
       "A?\nB",
       "1 illegal sequence in BIG5-HKSCS2008 became \"?\"; the first, a4, at byte offset 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    for (const char *size : {"1", "3", "64k"}) {
      std::vector<std::string> args = c.args;
      args.push_back(std::string("--buffer-size=") + size);
      Result r = run(args, c.input);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err.rfind("hkconv: " + c.line, 0), 0u) << r.err;
      EXPECT_EQ(count_lines(r.err), 1) << r.err;
      args.push_back("-s");
      EXPECT_EQ(run(args, c.input).err, "");
    }
  }
  // Under the error policy the stop names the same bytes.
  Result r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8"}, "A\xA4\nB");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.err, "hkconv: standard input: illegal input at byte offset 1: a4\n");
}

// The places come from the module's report of each call: they must hold
// whatever the reads, the files and the way to the module.
TEST_F(Hkconv, ReportedPlacesHoldAcrossReadsFilesAndRoutes) {
  const std::string composite = e_circumflex + "\xCC\x84";  // 88 62
  const std::string text = "A" + e_circumflex + euro + composite + euro;
  const std::string text16 = utf16be({0x41, 0xCA, 0x20AC, 0xCA, 0x304, 0x20AC});
  struct Case {
    std::vector<std::string> args;
    std::string input, out, err;
  } cases[] = {
      // The held letter before it is written, the composite after it is not.
      {{"-f", "UTF-8", "--unmappable=error"},
       text,
       "41 88 66",
       "standard input: cannot convert U+20AC at byte offset 3: no code in BIG5-HKSCS2008"},
      {{"-f", "UTF-8"},
       text,
       "41 88 66 3f 88 62 3f",
       "2 characters with no code in BIG5-HKSCS2008 became \"?\"; the first, U+20AC, at byte offset 3 of standard "
       "input"},
      {{"-f", "UTF-16BE", "--unmappable=error"},
       text16,
       "41 88 66",
       "standard input: cannot convert U+20AC at byte offset 4: no code in BIG5-HKSCS2008"},
      {{"-f", "UTF-16BE", "--unmappable=hex"},
       text16,
       "41 88 66 4e 49 2d 2d 45 32 4e 49 2d 2d 38 32 4e 49 2d 2d 41 43 88 62 4e 49 2d 2d 45 32 4e 49 2d 2d 38 32 4e 49 "
       "2d 2d 41 43",
       "2 characters with no code in BIG5-HKSCS2008 were written as NI-- strings; the first, U+20AC, at byte offset 4 "
       "of standard input"},
      // With a byte-order mark the C library reads and drops.
      {{"-f", "UTF-16", "--unmappable=error"},
       "\xFE\xFF" + text16,
       "41 88 66",
       "standard input: cannot convert U+20AC at byte offset 6: no code in BIG5-HKSCS2008"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    for (const char *size : {"1", "2", "3", "4", "5", "7", "64k"}) {
      SCOPED_TRACE(size);
      std::vector<std::string> args = c.args;
      args.push_back(std::string("--buffer-size=") + size);
      Result r = run(args, c.input);
      EXPECT_EQ(r.status, c.args.back() == "--unmappable=error" ? 1 : 0);
      EXPECT_EQ(hex(r.out), c.out);
      EXPECT_EQ(r.err, "hkconv: " + c.err + "\n");
    }
  }
  // The first in the second file: the first file's output is kept whole.
  fs::path a = file("a.txt", "clean" + e_circumflex), b = file("b.txt", "xy" + euro + "z");
  Result r = run({"-f", "UTF-8", "--unmappable=error", a.string(), b.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "clean\x88\x66xy");
  EXPECT_EQ(r.err, "hkconv: " + b.string() + ": cannot convert U+20AC at byte offset 2: no code in BIG5-HKSCS2008\n");
}

// The host, not the module's file name, says what a conversion is: a module
// under another spelling of its name behaves as under its own.
TEST_F(Hkconv, AModuleUnderAnotherSpellingOfItsNameIsTheSameConversion) {
  fs::path mods = dir / "mods";
  fs::create_directory(mods);
  fs::copy_file(fs::path(HK_BUILD_MODULE_DIR) / "UTF-8@BIG5-HKSCS2008.so", mods / "utf-8@big5-hkscs2008.so");
  const std::string text = "A" + euro + "B" + euro;
  Result r = run({"--module-dir", mods.string(), "-f", "UTF-8", "--unmappable=error"}, text);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.err, "hkconv: standard input: cannot convert U+20AC at byte offset 1: no code in BIG5-HKSCS2008\n");
  r = run({"--module-dir", mods.string(), "-f", "UTF-8", "--stats"}, text);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "A?B?");
  EXPECT_EQ(r.err,
            "hkconv: characters read: 4, bytes written: 4, non-identical: 2\nhkconv: 2 characters with no code in "
            "BIG5-HKSCS2008 became \"?\"; the first, U+20AC, at byte offset 1 of standard input\n");
  // A module that cannot say where a lacking character is (an older one:
  // the byte-copying stand-in) is refused for --unmappable=error, not run.
  fs::path old = dir / "old";
  fs::create_directory(old);
  fs::copy_file(fs::path(HK_FAKE_MODULE_DIR) / "FAKE-A@FAKE-B.so", old / "UTF-8@BIG5-HKSCS2008.so");
  r = run({"--module-dir", old.string(), "-f", "UTF-8", "--unmappable=error"}, text);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "hkconv: " + (old / "UTF-8@BIG5-HKSCS2008.so").string() +
                       ": the module does not report what became of each character; --unmappable=error needs it\n");
  r = run({"--module-dir", old.string(), "-f", "UTF-8"}, "AB");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "AB");
}

// A module that does not report (the real one behind a stand-in that
// answers no private request): the host's count of input bytes without a
// code, whole however the reads cut the text, on --stats and in a summary
// line that says what it cannot know; characters read are unknown, not 0.
TEST_F(Hkconv, AModuleThatDoesNotReportStillHasItsLossSaid) {
  std::string text, want;
  for (int i = 0; i < 3000; ++i) {
    text += "\xE9\xA6\x99\xE6\xB8\xAF\xC2\xA0";  // 香港, U+00A0
    want += "\xAD\xBB\xB4\xE4?";
  }
  for (const char *size : {"64k", "1k", "16", "1"}) {
    SCOPED_TRACE(size);
    Result r = run({"--module-dir", HK_FAKE_SILENT_DIR, "-f", "UTF-8", "--stats", "--buffer-size", size}, text);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == want);
    EXPECT_EQ(r.err,
              "hkconv: characters read: unknown, bytes written: 15000, non-identical: 6000\nhkconv: characters with no "
              "code in BIG5-HKSCS2008 became \"?\": 6000 bytes of input (the module does not say how many or where)\n");
  }
  Result r = run({"--module-dir", HK_FAKE_SILENT_DIR, "-f", "UTF-8", "--unmappable=discard"}, "a\xC2\xA0");
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.err,
            "hkconv: characters with no code in BIG5-HKSCS2008 were dropped: 2 bytes of input (the module does not say "
            "how many or where)\n");
  r = run({"--module-dir", HK_FAKE_SILENT_DIR, "-f", "UTF-8", "-s"}, "a\xC2\xA0");
  EXPECT_EQ(r.err, "");
}

namespace {

// Runs hkconv with the library at `lib` in place of the transliteration
// library, in a private mount namespace (an overlay on /usr/lib that only
// this run sees); false when the system allows none (not root, no overlay).
bool run_with_translit(const fs::path &dir, const std::string &lib, const std::vector<std::string> &args,
                       const std::string &input, Result *r) {
  const fs::path in = dir / "translit.in", out = dir / "translit.out", err = dir / "translit.err";
  write_file(in, input);
  fs::create_directories(dir / "upper/iconv/64");
  fs::create_directories(dir / "work");
  fs::copy_file(lib, dir / "upper/iconv/64/glyphfold.so.1", fs::copy_options::overwrite_existing);
  std::string cmd =
      "unshare -m sh -c 'mount -t overlay overlay -o lowerdir=/usr/lib,upperdir=" + (dir / "upper").string() +
      ",workdir=" + (dir / "work").string() + " /usr/lib 2>/dev/null || exit 99; exec \"$@\"' sh " HKCONV_PATH;
  for (const std::string &a : args) cmd += " '" + a + "'";
  cmd += " <" + in.string() + " >" + out.string() + " 2>" + err.string();
  if (geteuid() != 0) return false;
  int status = std::system(cmd.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 99 || WEXITSTATUS(status) == 127) return false;
  r->status = WEXITSTATUS(status);
  r->out = read_file(out);
  r->err = read_file(err);
  return true;
}

}  // namespace

TEST_F(Hkconv, TransliteratedAndQuestionMarksAreCountedApart) {
  // The test library writes "EUR" for the euro sign and declines U+0E37.
  const std::string declined = "\xE0\xB8\xB7";
  const std::string head = "hkconv: 3 characters with no code in BIG5-HKSCS2008";
  struct Case {
    std::string input, out, err;
  } cases[] = {
      {euro + "x" + euro + declined, "EURxEUR?",
       head + ": 2 transliterated, 1 became \"?\"; the first, U+20AC, at byte offset 0 of standard input\n"},
      {"x" + euro, "xEUR",
       "hkconv: 1 character with no code in BIG5-HKSCS2008 was transliterated; the first, U+20AC, at byte offset 1 "
       "of standard input\n"},
      {declined + declined + declined, "???",
       head + " became \"?\"; the first, U+0E37, at byte offset 0 of standard input\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    Result r;
    if (!run_with_translit(dir, HK_TRANSLIT_FIXTURE_PATH, {"-f", "UTF-8", "--unmappable=transliterate"}, c.input, &r))
      GTEST_SKIP() << "no private mount namespace with an overlay here";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // A file there that is no such library: said, and all become "?".
  Result r;
  ASSERT_TRUE(run_with_translit(dir, HK_TRANSLIT_NOSYM_PATH, {"-f", "UTF-8", "--unmappable=transliterate"}, euro, &r));
  EXPECT_EQ(r.out, "?");
  EXPECT_EQ(r.err.rfind("hkconv: transliteration library /usr/lib/iconv/64/glyphfold.so.1 unusable (", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nhkconv: 1 character with no code in BIG5-HKSCS2008 became \"?\""), std::string::npos)
      << r.err;
  ASSERT_TRUE(run_with_translit(dir, HK_TRANSLIT_FIXTURE_PATH, {"-l"}, "", &r));
  EXPECT_NE(r.out.find("\ntransliteration library: /usr/lib/iconv/64/glyphfold.so.1 (installed)\n"), std::string::npos)
      << r.out;
}
