// --compat and --check as a user meets them: archive-like files of each
// kind, the bytes written and the lines on standard error and output.
#include "tests/cli/hkconv_fixture.h"

using namespace hkcli;

namespace {

// Bytes from hex pairs.
std::string bytes(const char *hex) {
  std::string s;
  for (const char *p = hex; p[0] && p[1]; p += p[2] ? 3 : 2) s += char(std::stoi(std::string(p, 2), nullptr, 16));
  return s;
}

// "這個價格是一百元。" and "香港䏰" (8740, a Hong Kong supplement character).
const std::string kStrict = bytes("b3 6f ad d3 bb f9 ae e6 ac 4f a4 40 a6 ca a4 b8 a1 43 ad bb b4 e4 87 40 0a");
// "這個價格是€100。" as code page 950 and browsers write it.
const std::string kWeb = bytes("b3 6f ad d3 bb f9 ae e6 ac 4f a3 e1 31 30 30 a1 43 0a");
// "姓名：陳" and two characters of an organisation's own, at 8140 and 8141.
const std::string kEudc = bytes("a9 6d a6 57 a1 47 b3 af 81 40 81 41 0a");
const std::string kUtf8 = "這個價格是一百元。\n";
// Simplified Chinese as GBK: a sentence of GB2312 characters lies in Big5's
// code space; 喆 (86 B4) is a code only GBK has.
const std::string kGbkPlain = bytes("b9 fa bc ca bb af b1 ea d7 bc 0a");
const std::string kGbk = bytes("c0 fd c8 e7 a1 b0 86 b4 a1 b1 0a");

}  // namespace

TEST_F(Hkconv, CompatWebDecodesTheEuroAndSaysSo) {
  fs::current_path(dir);
  file("web.txt", kWeb);
  Result strict = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "web.txt"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("illegal input at byte offset 10: a3 e1"), std::string::npos) << strict.err;
  Result r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--compat=web", "web.txt", "web.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "這個價格是€100。\n這個價格是€100。\n");
  EXPECT_EQ(r.err,
            "hkconv: 2 codes outside Big5-HKSCS-2008 read as the web reads them; the first, a3 e1, at byte "
            "offset 10 of web.txt\n");
  // web-all: A145 (U+2022 here) reads as the web's U+2027 too.
  r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--compat=web-all"}, bytes("a1 45 a3 e1"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex("\u2027€"));
  EXPECT_EQ(r.err,
            "hkconv: 2 codes read as the web reads them; the first, a1 45, at byte offset 0 of standard input\n");
  r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--compat=web", "-s"}, kWeb);
  EXPECT_EQ(r.err, "");
}

TEST_F(Hkconv, CompatEudcBothWays) {
  fs::current_path(dir);
  file("names.txt", kEudc);
  Result r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--compat=eudc", "names.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "姓名：陳\uEEB8\uEEB9\n");
  EXPECT_EQ(r.err,
            "hkconv: 2 codes of the user-defined areas read as private-use characters; the first, 81 40 (U+EEB8), "
            "at byte offset 8 of names.txt\n");
  // Back: the same bytes; and text from an older converter, 䏰 as U+F266, is
  // written as the code it came from.
  file("names.utf8", r.out);
  r = run({"-f", "UTF-8", "--compat=eudc", "names.utf8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex(kEudc));
  EXPECT_EQ(r.err,
            "hkconv: 2 private-use characters written as codes of the user-defined areas; the first, U+EEB8, at "
            "byte offset 12 of names.utf8\n");
  r = run({"-f", "UTF-8", "--compat=eudc"}, "\uF266");
  EXPECT_EQ(hex(r.out), hex(bytes("87 40")));
  // Without the profile: "?" as before.
  r = run({"-f", "UTF-8", "-s"}, "\uF266");
  EXPECT_EQ(r.out, "?");
  // Through the C library's UTF-16 reader too.
  r = run({"-f", "UTF-16LE", "--compat=eudc"}, std::string("\x66\xF2", 2));
  EXPECT_EQ(hex(r.out), hex(bytes("87 40")));
  EXPECT_NE(r.err.find("the first, U+F266, at byte offset 0 of standard input"), std::string::npos) << r.err;
}

TEST_F(Hkconv, CompatWebAndEudcTogether) {
  fs::current_path(dir);
  Result r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--compat=web,eudc"}, kWeb + kEudc);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "這個價格是€100。\n姓名：陳\uEEB8\uEEB9\n");
  EXPECT_EQ(count_lines(r.err), 2) << r.err;
  // A module without the profiles: refused before anything is converted.
  r = run({"--module-dir", HK_FAKE_DECODE_DIR, "-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--compat=web"}, kWeb);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--compat needs a module that offers it"), std::string::npos) << r.err;
  r = run({"--compat=web,sjis"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("invalid --compat item 'sjis'"), std::string::npos) << r.err;
}

TEST_F(Hkconv, CheckSaysWhatEachFileIs) {
  fs::current_path(dir);
  file("strict.txt", kStrict);
  file("web.txt", kWeb);
  file("names.txt", kEudc);
  file("utf8.txt", kUtf8);
  file("gbk-plain.txt", kGbkPlain);
  file("gbk.txt", kGbk);
  file("truncated.txt", kStrict.substr(0, kStrict.size() - 2));
  Result r = run({"--check", "strict.txt", "web.txt", "names.txt", "utf8.txt", "gbk-plain.txt", "gbk.txt",
                  "truncated.txt", "missing.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "strict.txt: Big5-HKSCS-2008: yes; Hong Kong supplement: 1 of 12 codes; UTF-8: no\n"
            "web.txt: Big5-HKSCS-2008: no, a3 e1 at byte offset 10; --compat=web: yes, eudc: no, web,eudc: yes; "
            "Hong Kong supplement: 0 of 7 codes; UTF-8: no\n"
            "names.txt: Big5-HKSCS-2008: no, 81 at byte offset 8; --compat=web: no, eudc: yes, web,eudc: yes; "
            "Hong Kong supplement: 0 of 6 codes; UTF-8: no\n"
            "utf8.txt: Big5-HKSCS-2008: no, e9 at byte offset 0; --compat=web: no, eudc: no, web,eudc: no; "
            "Hong Kong supplement: 5 of 8 codes; UTF-8: yes (almost certainly not Big5)\n"
            "gbk-plain.txt: Big5-HKSCS-2008: yes; Hong Kong supplement: 0 of 5 codes; UTF-8: no\n"
            "gbk.txt: Big5-HKSCS-2008: no, 86 b4 at byte offset 6; --compat=web: no, eudc: yes, web,eudc: yes; "
            "Hong Kong supplement: 1 of 5 codes; UTF-8: no\n"
            "truncated.txt: Big5-HKSCS-2008: no, incomplete character 87 at byte offset 22; --compat=web: no, eudc: "
            "no, web,eudc: no; Hong Kong supplement: 0 of 11 codes; UTF-8: no\n");
  EXPECT_EQ(r.err, "hkconv: cannot open missing.txt: No such file or directory\n");
  // Every file strict: status 0; standard input and a file cut into small reads.
  r = run({"--check", "--buffer-size=3", "strict.txt", "-"}, "plain ASCII\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "strict.txt: Big5-HKSCS-2008: yes; Hong Kong supplement: 1 of 12 codes; UTF-8: no\n"
            "standard input: Big5-HKSCS-2008: yes; Hong Kong supplement: 0 of 0 codes; UTF-8: yes (ASCII only)\n");
  // Nothing is written.
  r = run({"--check", "-o", "out.txt", "strict.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

TEST_F(Hkconv, CheckSaysUtf8OnlyOfWellFormedUtf8) {
  // Yes only for the shortest forms of U+0000..U+10FFFF without the
  // surrogates, each whole; the same when every read is one byte.
  const struct {
    const char *what;
    std::string text;
    bool utf8;
  } cases[] = {
      {"the edges of each length", "\x7F\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       true},
      {"overlong two bytes", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x9F\xBF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a lead that never leads", "\xF5\x80\x80\x80", false},
      {"a lone continuation byte", "A\x80", false},
      {"a continuation byte missing", "\xE4\x41\x80", false},
      {"cut by the end", "A\xE4\xB8", false},
  };
  for (const auto &c : cases)
    for (const char *size : {"64k", "1"}) {
      Result r = run({"--check", "--buffer-size", size, "-"}, c.text);
      EXPECT_NE(r.out.find(c.utf8 ? "; UTF-8: yes" : "; UTF-8: no\n"), std::string::npos)
          << c.what << ", reads of " << size << ": " << r.out;
    }
}
