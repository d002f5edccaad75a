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
      {{"-f", "UTF-8", "--unmappable=discard"},
       euro,
       "1 character" + head + "was dropped; the first, U+20AC, at byte offset 0"},
      {{"-f", "UTF-8", "--unmappable=hex"},
       euro + euro,
       "2 characters" + head + "were written as NI-- strings; the first, U+20AC, at byte offset 0"},
      {{"-f", "UTF-8", "-c"}, euro + "\xFF", "1 character" + head + "was dropped; the first, U+20AC, at byte offset 0"},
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
      {{"-f", "UTF-16BE"}, utf16be({0x41, 0xCA, 0x20AC, 0x42}), "41 88 66", "U+20AC at byte offset 4"},
      // The first lacking character comes before later illegal input.
      {{"-f", "UTF-8"}, "A" + euro + "\xFF", "41", "U+20AC at byte offset 1"},
      {{"-f", "UTF-8", "--illegal=hex"}, "\xFF" + euro, "49 4c 2d 2d 46 46", "U+20AC at byte offset 1"},
      {{"-f", "UTF-8"}, big + euro, big, "U+20AC at byte offset 70000"},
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
