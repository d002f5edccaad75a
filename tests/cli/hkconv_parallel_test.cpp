// hkconv -j: a file converted in pieces on several threads gives what one
// thread gives, byte for byte, on both streams and in the exit status.
// Pieces of a few bytes put a split after every line feed, so each kind of
// neighbour meets a split.
#include <fcntl.h>

#include <regex>

#include "tests/cli/hkconv_fixture.h"

using namespace hkcli;

namespace {

// Lines that put each thing that could span a split next to a line feed,
// on either side: a character Big5-HKSCS-2008 lacks, illegal bytes, a lead
// byte cut by the line feed, a letter that waits for its mark and the
// composite itself, hex strings, digits and '-', a byte-order mark at a
// line's start.
std::string utf8_lines(int n) {
  static const char *const items[] = {
      "A",     "\xE4\xB8\x80", "\xC2\xA9",     "\xC3\x8A",     "\xC3\x8A\xCC\x84",
      "\xFF",  "\xC3",         "\xEF\xBB\xBF", "IL--A4IL--40", "NI--C2NI--A9",
      "12-34", "\xC3\xAA",     "\xE2\x82\xAC", "\xCC\x84",     "\r",
  };
  const int k = int(std::size(items));
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(items[i % k]) + items[(i * 7 + 3) % k] + "\n";
  return s;
}

// The same in Big5-HKSCS-2008: a composite code, a lone lead byte, bytes
// that are no code, hex strings.
std::string big5_lines(int n) {
  static const char *const items[] = {"A", "\xA4\x40", "\x88\x62", "\xFF", "\xA4", "\x80", "IL--FF", "\xA1\x40", "7-"};
  const int k = int(std::size(items));
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(items[i % k]) + items[(i * 5 + 1) % k] + "\n";
  return s;
}

// GB18030 for the C library's side: 一, ©, an illegal byte, a cut lead byte.
std::string gb18030_lines(int n) {
  static const char *const items[] = {"A", "\xD2\xBB", "\x81\x30\x84\x38", "\xFF", "\x81", "\xA1\xA1"};
  const int k = int(std::size(items));
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(items[i % k]) + items[(i * 5 + 2) % k] + "\n";
  return s;
}

// hkconv's standard error without the test's note of how many pieces.
std::string without_debug(const std::string &err, long *pieces) {
  static const std::regex note("hkconv: debug: [^\n]*: ([0-9]+) pieces\n");
  std::smatch m;
  *pieces = std::regex_search(err, m, note) ? std::stol(m[1]) : 0;
  return std::regex_replace(err, note, "");
}

class Parallel : public Hkconv {
 protected:
  void SetUp() override {
    Hkconv::SetUp();
    setenv("HKCONV_DEBUG", "pieces", 1);
  }
  void TearDown() override {
    unsetenv("HKCONV_DEBUG");
    Hkconv::TearDown();
  }

  // -j1 and -j4 with pieces of `piece` bytes agree on everything; returns
  // the -j1 run. `split` false: the file must run as one piece.
  Result same_as_one_thread(const std::vector<std::string> &args, const std::string &piece, bool split = true) {
    std::vector<std::string> one = args, many = args;
    one.insert(one.begin(), "-j1");
    many.insert(many.begin(), {"-j4", "--piece-size=" + piece});
    Result a = run(one), b = run(many);
    long pieces = 0;
    const std::string err = without_debug(b.err, &pieces);
    std::string what;
    for (const std::string &s : many) what += s + " ";
    EXPECT_EQ(a.status, b.status) << what;
    EXPECT_TRUE(a.out == b.out) << what << ": outputs differ (" << a.out.size() << " and " << b.out.size() << " bytes)";
    EXPECT_EQ(a.err, err) << what;
    if (split) EXPECT_GT(pieces, 1) << what << ": not split";
    else EXPECT_EQ(pieces, 0) << what << ": split";
    return a;
  }
};

TEST_F(Parallel, EveryPolicyAtEverySplitGivesWhatOneThreadGives) {
  const std::string enc = file("enc.txt", utf8_lines(300)).string();
  const std::string dec = file("dec.txt", big5_lines(300)).string();
  const std::string gb = file("gb.txt", gb18030_lines(300)).string();
  const std::vector<std::vector<std::string>> cases = {
      {"-f", "UTF-8", enc},  // stops at the first illegal byte
      {"-f", "UTF-8", "--illegal=replace", enc},
      {"-f", "UTF-8", "--illegal=hex", "--unmappable=hex", "--stats", enc},
      {"-f", "UTF-8", "--illegal=discard", "--unmappable=discard", enc},
      {"-f", "UTF-8", "--illegal=replace", "--unmappable=error", enc},
      {"-f", "UTF-8", "--illegal=replace", "--restore-hex=all", "--stats", enc},
      {"-f", "BIG5-HKSCS2008", "-t", "UTF-8", dec},
      {"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--illegal=hex", "--stats", dec},
      {"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--illegal=replace", "--restore-hex=illegal", dec},
      // Into the C library's encoding: a character it lacks is placed by its count.
      {"-f", "BIG5-HKSCS2008", "-t", "ISO-8859-1", "--illegal=replace", "--stats", dec},
      {"-f", "BIG5-HKSCS2008", "-t", "ISO-8859-1", "--illegal=discard", "--unmappable=error", "--stats", dec},
      // From the C library's encoding.
      {"-f", "GB18030", "--illegal=replace", "--stats", gb},
      {"-f", "GB18030", "--illegal=replace", "--unmappable=error", gb},
      {"-f", "GB18030", gb},
  };
  for (const auto &c : cases)
    for (const char *piece : {"1", "7", "60"}) same_as_one_thread(c, piece);
}

TEST_F(Parallel, UnmappableErrorStopsInTheFirstAMiddleAndTheLastPiece) {
  std::string line = "\xE4\xB8\x80\xE4\xBA\x8C abc\n";  // 一二 abc
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += line;
  for (size_t at : {size_t(3), lines.size() / 2 + 5, lines.size() - 4}) {
    std::string text = lines;
    text.insert(at - at % line.size() + 3, "\xC2\xA9");  // after 一 of its line
    const std::string in = file("in.txt", text).string();
    Result r = same_as_one_thread({"-f", "UTF-8", "--unmappable=error", in}, "64");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot convert U+00A9 at byte offset " + std::to_string(at - at % line.size() + 3)),
              std::string::npos)
        << r.err;
    // Cut just before the character: everything before it, converted.
    EXPECT_EQ(r.out.size(), (at - at % line.size()) / line.size() * 9 + 2);
  }
}

TEST_F(Parallel, InPlaceProgressAndStandardInputAsOneThread) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\xE4\xB8\x80 line " + std::to_string(i) + "\n";
  const fs::path in = file("in.txt", text);
  Result expected = run({"-j1", "-f", "UTF-8", in.string()});
  ASSERT_EQ(expected.status, 0);
  // In place: the file replaced by its conversion, nothing left beside it.
  Result r = run({"-j4", "--piece-size=1k", "-f", "UTF-8", "-o", in.string(), in.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(in) == expected.out);
  EXPECT_TRUE(stray_files({"in.txt"}).empty());
  // One progress line for the file, however many pieces.
  write_file(in, text);
  r = run({"-j4", "--piece-size=1k", "--progress=always", "-f", "UTF-8", in.string()});
  long pieces = 0;
  std::string err = without_debug(r.err, &pieces);
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(count_lines(err), 1) << err;
  EXPECT_NE(err.find("100%"), std::string::npos) << err;
  // Into a pipe: written in order by the one writer.
  const std::string piped = (dir / "piped").string();
  ASSERT_EQ(system((HKCONV_PATH " -j4 --piece-size=1k -f UTF-8 " + in.string() + " | cat > " + piped).c_str()), 0);
  EXPECT_TRUE(read_file(piped) == expected.out);
  // Standard input that is a regular file splits too.
  r = run({"-j4", "--piece-size=1k", "-f", "UTF-8"}, text);
  EXPECT_TRUE(r.out == expected.out);
  EXPECT_GT((without_debug(r.err, &pieces), pieces), 1);
}

TEST_F(Parallel, WhatCannotBeSplitRunsAsOneStream) {
  // No line feed at all; a pipe; UTF-16 through the C library; fewer than
  // eight pieces.
  std::string flat(20000, 'a');
  same_as_one_thread({"-f", "UTF-8", file("flat.txt", flat).string()}, "100", false);
  same_as_one_thread({"-f", "UTF-8", file("small.txt", "a\nb\nc\n").string()}, "1k", false);
  std::string utf16;
  for (int i = 0; i < 2000; ++i) utf16 += std::string("a\0\n\0", 4);
  same_as_one_thread({"-f", "UTF-16LE", file("u16.txt", utf16).string()}, "64", false);
  // A pipe: the test's standard input is a file, so through cat.
  const fs::path in = file("many.txt", utf8_lines(500));
  std::string out[2];
  for (int j : {1, 4}) {
    const fs::path o = dir / ("pipe" + std::to_string(j));
    std::string cmd = "cat " + in.string() + " | HKCONV_DEBUG=pieces " HKCONV_PATH " -j" + std::to_string(j) +
                      " --piece-size=16 -f UTF-8 --illegal=replace > " + o.string() + " 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    out[j == 4] = read_file(o);
  }
  EXPECT_NE(out[0].find("became"), std::string::npos);
  EXPECT_TRUE(out[0] == out[1]);
}

TEST_F(Parallel, LongStretchesWithoutALineFeedStayInOrder) {
  // Pieces of 64 bytes and a stretch of 2000 without a line feed: the
  // writer converts that one straight out, between pieces held in memory.
  std::string text;
  for (int i = 0; i < 50; ++i) text += "\xE4\xB8\x80\xC2\xA9 short\n";
  text += std::string(2000, 'x') + "\xC2\xA9\xFF" + std::string(2000, 'y') + "\n";
  for (int i = 0; i < 50; ++i) text += "\xC2\xA9 tail\n";
  const std::string in = file("long.txt", text).string();
  same_as_one_thread({"-f", "UTF-8", "--illegal=replace", "--stats", in}, "64");
  same_as_one_thread({"-f", "UTF-8", in}, "64");
}

}  // namespace
