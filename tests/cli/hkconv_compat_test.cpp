// --compat and --check as a user meets them: archive-like files of each
// kind, the bytes written and the lines on standard error and output.
#include <sys/stat.h>

#include <map>

#include "tests/cli/hkconv_fixture.h"

using namespace hkcli;

namespace {

// Bytes from hex pairs.
std::string bytes(const char *hex) {
  std::string s;
  // Steps over two digits and one separator. After the last pair p[2] is the terminator, so the
  // step is 2 and lands on it, which ends the loop; a step of 3 would run past the end.
  for (const char *p = hex; p[0] && p[1]; p += p[2] ? 3 : 2) s += char(std::stoi(std::string(p, 2), nullptr, 16));
  return s;
}

// "這個價格是一百元。" and "香港䏰" (8740, a Hong Kong supplement character).
const std::string kStrict = bytes("b3 6f ad d3 bb f9 ae e6 ac 4f a4 40 a6 ca a4 b8 a1 43 ad bb b4 e4 87 40 0a");
// "這個價格是€100。" as code page 950 and browsers write it.
const std::string kWeb = bytes("b3 6f ad d3 bb f9 ae e6 ac 4f a3 e1 31 30 30 a1 43 0a");
// "姓名：陳" and two characters of an organisation's own, at 8140 and 8141.
const std::string kEudc = bytes("a9 6d a6 57 a1 47 b3 af 81 40 81 41 0a");
// Nine characters of three bytes and a newline, 28 bytes. Read as Big5 it is refused at its first
// byte, e9.
const std::string kUtf8 = "這個價格是一百元。\n";
// Simplified Chinese as GBK: a sentence of GB2312 characters lies in Big5's
// code space; 喆 (86 B4) is a code only GBK has.
const std::string kGbkPlain = bytes("b9 fa bc ca bb af b1 ea d7 bc 0a");
// Three two-byte codes come first, so 86 b4 stands at byte offset 6. It lies in a user-defined
// area, so the eudc profile accepts this file although it is not Big5.
const std::string kGbk = bytes("c0 fd c8 e7 a1 b0 86 b4 a1 b1 0a");

}  // namespace

// The same bytes are read strictly, with web, with web-all and with -s. The notice is one line for
// the whole run: web.txt given twice counts 2 codes, while the offset, 10 after five two-byte
// codes, is that of the first one within its own file.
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
  // The notice no longer says "outside Big5-HKSCS-2008", because a1 45 has a strict reading that
  // web-all overrides.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex("\u2027€"));
  EXPECT_EQ(r.err,
            "hkconv: 2 codes read as the web reads them; the first, a1 45, at byte offset 0 of standard input\n");
  // -s drops the notice; the conversion is the same.
  r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--compat=web", "-s"}, kWeb);
  EXPECT_EQ(r.err, "");
}

TEST_F(Hkconv, CompatEudcBothWays) {
  fs::current_path(dir);
  file("names.txt", kEudc);
  // Four two-byte codes precede 81 40, hence byte offset 8; 81 40 and 81 41 become the neighbours
  // U+EEB8 and U+EEB9.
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
  // Offsets count bytes of the input, so the same character that stood at 8 in Big5 is now at 12,
  // after four characters of three UTF-8 bytes.
  EXPECT_EQ(r.err,
            "hkconv: 2 private-use characters written as codes of the user-defined areas; the first, U+EEB8, at "
            "byte offset 12 of names.utf8\n");
  // This one does not round-trip: 87 40 is the supplement code in kStrict and reads back as 䏰, not
  // as U+F266.
  r = run({"-f", "UTF-8", "--compat=eudc"}, "\uF266");
  EXPECT_EQ(hex(r.out), hex(bytes("87 40")));
  // Without the profile: "?" as before.
  r = run({"-f", "UTF-8", "-s"}, "\uF266");
  EXPECT_EQ(r.out, "?");
  // Through the C library's UTF-16 reader too.
  r = run({"-f", "UTF-16LE", "--compat=eudc"}, std::string("\x66\xF2", 2));
  // The input bytes 66 F2 are U+F266 in little-endian order, so the result has to match the UTF-8
  // run above.
  EXPECT_EQ(hex(r.out), hex(bytes("87 40")));
  EXPECT_NE(r.err.find("the first, U+F266, at byte offset 0 of standard input"), std::string::npos) << r.err;
}

TEST_F(Hkconv, CompatWebAndEudcTogether) {
  fs::current_path(dir);
  Result r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--compat=web,eudc"}, kWeb + kEudc);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "這個價格是€100。\n姓名：陳\uEEB8\uEEB9\n");
  // Each profile that was used writes a notice of its own: one line for a3 e1, one for the two
  // user-defined codes.
  EXPECT_EQ(count_lines(r.err), 2) << r.err;
  // A module without the profiles: refused before anything is converted.
  r = run({"--module-dir", HK_FAKE_DECODE_DIR, "-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--compat=web"}, kWeb);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--compat needs a module that offers it"), std::string::npos) << r.err;
  // One unknown item refuses the whole list, even after a valid one.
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
  // Drops 40 0a, so 23 bytes remain and the file ends on the lead byte 87 at offset 22. Only the
  // 11 whole codes before it are counted.
  file("truncated.txt", kStrict.substr(0, kStrict.size() - 2));
  Result r = run({"--check", "strict.txt", "web.txt", "names.txt", "utf8.txt", "gbk-plain.txt", "gbk.txt",
                  "truncated.txt", "missing.txt"});
  // One file that is not strict, or one that cannot be opened, is enough for status 1; the others
  // are still examined.
  EXPECT_EQ(r.status, 1);
  // The code counts go on past the first rejected byte: names.txt is refused at offset 8 yet has
  // all 6 codes counted, the two user-defined ones included. gbk-plain.txt shows that a strict
  // "yes" speaks of the code space, not of the language.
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
  // Reads of 3 bytes split codes: the second code of strict.txt, ad d3 at offsets 2 and 3, falls
  // across two reads. The line must equal the one from the run with whole reads.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "strict.txt: Big5-HKSCS-2008: yes; Hong Kong supplement: 1 of 12 codes; UTF-8: no\n"
            "standard input: Big5-HKSCS-2008: yes; Hong Kong supplement: 0 of 0 codes; UTF-8: yes (ASCII only)\n");
  // Nothing is written.
  r = run({"--check", "-o", "out.txt", "strict.txt"});
  // An output file contradicts --check, so the option is refused before out.txt is created.
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

TEST_F(Hkconv, CheckSaysUtf8OnlyOfWellFormedUtf8) {
  // Yes only for the shortest forms of U+0000..U+10FFFF without the
  // surrogates, each whole; the same when every read is one byte.
  const struct {
    const char *what;
    // Built from a C string, so a text cannot hold U+0000; the edges start at 7F. They go on with
    // U+0080, U+0800, U+D7FF, U+E000, U+10000 and U+10FFFF. The A after E4 is written \x41 because
    // a plain A would be taken as another digit of the hex escape.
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
      // With one-byte reads the checker has to carry a half-read character, and the narrower range
      // some leads set for their second byte, from read to read.
      Result r = run({"--check", "--buffer-size", size, "-"}, c.text);
      // A "yes" is followed by a remark in parentheses that differs between texts, so only its
      // start is matched; a "no" ends the line.
      EXPECT_NE(r.out.find(c.utf8 ? "; UTF-8: yes" : "; UTF-8: no\n"), std::string::npos)
          << c.what << ", reads of " << size << ": " << r.out;
    }
}

namespace {

// A report line read back: a flat JSON object, its values as JSON text
// (strings unescaped), or what was malformed.
class FlatObject {
 public:
  // The whole line is parsed here; afterwards the caller looks at error first, then at values.
  // Parsing stops after the member in which the first error occurred.
  explicit FlatObject(const std::string &line) : s_(line) {
    if (s_.empty() || s_[i_++] != '{') fail("no object");
    while (error.empty() && i_ < s_.size() && s_[i_] != '}') member();
    // i_ should now be at the closing brace, and that should be the last character: in {"a":1} it
    // is at 6 of 7. A line without a closing brace fails here as well.
    if (error.empty() && i_ + 1 != s_.size()) fail("text after the object");
  }
  // Strings lose their quotes, so the string "null" and a bare null look the same here, as do "0"
  // and 0.
  std::map<std::string, std::string> values;
  // Empty as long as the line is well formed.
  std::string error;

 private:
  void fail(const char *what) {
    // Keeps the first failure; later ones are mostly its consequences.
    if (error.empty()) error = std::string(what) + " at " + std::to_string(i_) + " of " + s_;
  }
  // Gives NUL at the end without moving on, which is how string() notices that its closing quote
  // is missing.
  char next() { return i_ < s_.size() ? s_[i_++] : '\0'; }
  // One character after a backslash; the test's names are ASCII.
  void escape(std::string *out) {
    const char e = next();
    if (e != 'u') {
      *out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      return;
    }
    const unsigned cp = unsigned(std::stoul(s_.substr(i_, 4), nullptr, 16));
    if (cp >= 0x80) fail("not ASCII");
    *out += char(cp);
    i_ += 4;
  }
  void string(std::string *out) {
    if (next() != '"') return fail("no string");
    // escape() takes the character after a backslash itself, so an escaped quote does not end the
    // string.
    for (char c; (c = next()) != '"';) {
      if (c == '\0') return fail("unended string");
      if (c == '\\') escape(out);
      else *out += c;
    }
  }
  void scalar(std::string *out) {
    // Stops before the comma or brace and leaves it to the caller. When neither follows, the rest
    // of the line is taken and i_ becomes npos; that ends the constructor's loop and fails its
    // last check, since npos + 1 is 0.
    const size_t end = s_.find_first_of(",}", i_);
    *out = s_.substr(i_, end - i_);
    // Only unsigned whole numbers pass, and a space beside the value makes it bad, so the report
    // has to be written compactly.
    const bool number = !out->empty() && out->find_first_not_of("0123456789") == std::string::npos;
    if (!number && *out != "true" && *out != "false" && *out != "null") fail("bad value");
    i_ = end;
  }
  void member() {
    std::string key, value;
    string(&key);
    if (next() != ':') return fail("no colon");
    if (i_ < s_.size() && s_[i_] == '"') string(&value);
    else scalar(&value);
    // emplace keeps the first value and returns false for a repeated key, which would otherwise go
    // unnoticed.
    if (!values.emplace(key, value).second) fail("a key twice");
    if (i_ < s_.size() && s_[i_] == ',') ++i_;
  }

  // Refers to the caller's string, which has to live until the constructor returns; nothing reads
  // it after that.
  const std::string &s_;
  // Index of the next unread character.
  size_t i_ = 0;
};

}  // namespace

TEST_F(Hkconv, CheckWalksATreeAsRecursiveDoesAndReportsEachFile) {
  fs::current_path(dir);
  fs::create_directories("tree/archive/2003");
  file("tree/archive/2003/strict.txt", kStrict);
  file("tree/archive/web.txt", kWeb);
  file("tree/names.txt", kEudc);
  file("tree/utf8.txt", kUtf8);
  file("tree/gbk.txt", kGbk);
  file("tree/empty.txt", "");
  // The target is relative to the link's own directory, so this leads to tree/archive/web.txt.
  fs::create_symlink("archive/web.txt", "tree/link");
  fs::create_symlink("nowhere", "tree/dangling");
  // Opening a FIFO that has no writer blocks, so a walk that did not skip it would hang here.
  ASSERT_EQ(mkfifo("tree/fifo", 0600), 0);
  Result r = run({"--check", "-r", "tree", "--report", "report.jsonl"});
  EXPECT_EQ(r.status, 1) << r.err;
  // Skipped entries are told on standard output among the results, not as warnings.
  EXPECT_EQ(r.err, "");
  // The order is by name within each directory, not by creation, and a subdirectory's files come
  // at its place: archive/2003 before archive/web.txt.
  EXPECT_EQ(r.out,
            "tree/archive/2003/strict.txt: Big5-HKSCS-2008: yes; Hong Kong supplement: 1 of 12 codes; UTF-8: no\n"
            "tree/archive/web.txt: Big5-HKSCS-2008: no, a3 e1 at byte offset 10; --compat=web: yes, eudc: no, "
            "web,eudc: yes; Hong Kong supplement: 0 of 7 codes; UTF-8: no\n"
            "tree/dangling: skipped, symbolic link\n"
            "tree/empty.txt: Big5-HKSCS-2008: yes; Hong Kong supplement: 0 of 0 codes; UTF-8: yes (ASCII only)\n"
            "tree/fifo: skipped, not a regular file\n"
            "tree/gbk.txt: Big5-HKSCS-2008: no, 86 b4 at byte offset 6; --compat=web: no, eudc: yes, web,eudc: "
            "yes; Hong Kong supplement: 1 of 5 codes; UTF-8: no\n"
            "tree/link: skipped, symbolic link\n"
            "tree/names.txt: Big5-HKSCS-2008: no, 81 at byte offset 8; --compat=web: no, eudc: yes, web,eudc: yes; "
            "Hong Kong supplement: 0 of 6 codes; UTF-8: no\n"
            "tree/utf8.txt: Big5-HKSCS-2008: no, e9 at byte offset 0; --compat=web: no, eudc: no, web,eudc: no; "
            "Hong Kong supplement: 5 of 8 codes; UTF-8: yes (almost certainly not Big5)\n");
  // Nothing is written but the report.
  std::vector<std::string> names;
  for (auto &e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().lexically_relative(dir).string());
  // The iterator's order is unspecified, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".stderr", ".stdin", ".stdout", "report.jsonl", "tree", "tree/archive",
                                             "tree/archive/2003", "tree/archive/2003/strict.txt",
                                             "tree/archive/web.txt", "tree/dangling", "tree/empty.txt", "tree/fifo",
                                             "tree/gbk.txt", "tree/link", "tree/names.txt", "tree/utf8.txt"}));

  // The report: a line a file, in the same order, each a JSON object.
  using Fields = std::map<std::string, std::string>;
  // Builds the full record of a file that was read. incomplete is null for a strict file and false
  // for the others, since none of these ends inside a character. web_eudc is derived from the
  // single answers, which suits these files; one holding both kinds of code could be true with web
  // and eudc both false.
  auto checked = [](const char *path, const char *bytes, bool strict, const char *rejected, const char *at,
                    const char *web, const char *eudc, const char *utf8, const char *ascii, const char *codes,
                    const char *supplement) {
    return Fields{{"path", path},
                  {"status", strict ? "0" : "1"},
                  {"bytes", bytes},
                  {"strict", strict ? "true" : "false"},
                  {"rejected", rejected},
                  {"rejected_at", at},
                  {"incomplete", strict ? "null" : "false"},
                  {"web", web},
                  {"eudc", eudc},
                  {"web_eudc", strict || std::string(web) == "true" || std::string(eudc) == "true" ? "true" : "false"},
                  {"utf8", utf8},
                  {"ascii", ascii},
                  {"codes", codes},
                  {"supplement", supplement},
                  {"error", "null"},
                  {"skipped", "null"}};
  };
  // A skipped entry has only these four fields, and its status 0 does not fail the run.
  auto skipped = [](const char *path, const char *why) {
    return Fields{{"path", path}, {"status", "0"}, {"error", "null"}, {"skipped", why}};
  };
  const std::vector<Fields> expected = {
      checked("tree/archive/2003/strict.txt", "25", true, "null", "null", "true", "true", "false", "false", "12", "1"),
      checked("tree/archive/web.txt", "18", false, "a3 e1", "10", "true", "false", "false", "false", "7", "0"),
      skipped("tree/dangling", "symbolic link"),
      checked("tree/empty.txt", "0", true, "null", "null", "true", "true", "true", "true", "0", "0"),
      skipped("tree/fifo", "not a regular file"),
      checked("tree/gbk.txt", "11", false, "86 b4", "6", "false", "true", "false", "false", "5", "1"),
      skipped("tree/link", "symbolic link"),
      checked("tree/names.txt", "13", false, "81", "8", "false", "true", "false", "false", "6", "0"),
      checked("tree/utf8.txt", std::to_string(kUtf8.size()).c_str(), false, "e9", "0", "false", "false", "true",
              "false", "8", "5"),
  };
  const std::string report = read_file(dir / "report.jsonl");
  std::vector<Fields> got;
  // nl is found in the body and used by the step to the next line. The assertion comes before that
  // step, so a last line without its newline ends the test instead of wrapping round.
  for (size_t at = 0, nl; at < report.size(); at = nl + 1) {
    nl = report.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << "the last line unended";
    const std::string line = report.substr(at, nl - at);
    FlatObject j(line);
    ASSERT_EQ(j.error, "");
    got.push_back(j.values);
  }
  EXPECT_EQ(got, expected);

  // Links followed when asked; one that leads nowhere cannot be read and fails
  // the run, as under -r; every other file strict: status 0 without it.
  r = run({"--check", "-r", "tree/archive/2003", "tree/dangling", "tree/link", "--follow-symlinks", "--report", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hkconv: cannot open tree/dangling: No such file or directory\n");
  EXPECT_EQ(count_lines(r.out), 5) << r.out;  // two lines and two report lines, the error's report line
  EXPECT_NE(r.out.find("{\"path\":\"tree/dangling\",\"status\":1,\"error\":\"cannot open tree/dangling: No such file "
                       "or directory\",\"skipped\":null}\n"),
            std::string::npos)
      << r.out;
  // With --follow-symlinks the link is read, and reported under its own name, not its target's.
  EXPECT_NE(r.out.find("tree/link: Big5-HKSCS-2008: no, a3 e1"), std::string::npos) << r.out;
  // The FIFO is skipped even when named on the command line, and the two files read are strict, so
  // the status is 0.
  r = run({"--check", "-r", "tree/archive/2003", "tree/empty.txt", "tree/fifo"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without -r, and a report inside the tree, which is not checked itself.
  r = run({"--check", "--report", "-", "-"}, "abc");
  EXPECT_EQ(r.status, 0) << r.err;
  // With the report on standard output, a file's JSON line comes right after its readable line.
  EXPECT_EQ(r.out,
            "standard input: Big5-HKSCS-2008: yes; Hong Kong supplement: 0 of 0 codes; UTF-8: yes (ASCII only)\n"
            "{\"path\":\"standard input\",\"status\":0,\"bytes\":3,\"strict\":true,\"rejected\":null,"
            "\"rejected_at\":null,\"incomplete\":null,\"web\":true,\"eudc\":true,\"web_eudc\":true,\"utf8\":true,"
            "\"ascii\":true,\"codes\":0,\"supplement\":0,\"error\":null,\"skipped\":null}\n");
  r = run({"--check", "-r", "tree/archive", "--report", "tree/archive/2003/report.jsonl"});
  // Just strict.txt and web.txt; checking the report itself would make three.
  EXPECT_EQ(count_lines(r.out), 2) << r.out;
  EXPECT_EQ(count_lines(read_file(dir / "tree/archive/2003/report.jsonl")), 2);
  // Has to go: the run on tree/archive/2003 further down expects a single line.
  fs::remove(dir / "tree/archive/2003/report.jsonl");
  // A path named is followed, link or not.
  r = run({"--check", "-r", "tree/link"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind("tree/link: Big5-HKSCS-2008: no, a3 e1 at byte offset 10;", 0), 0u) << r.out;

  // Unreadable files and directories: a warning each, the rest checked.
  if (geteuid() != 0) {
    fs::create_directories("closed");
    file("secret.txt", kStrict);
    fs::permissions(dir / "secret.txt", fs::perms::none);
    fs::permissions(dir / "closed", fs::perms::none);
    r = run({"--check", "-r", "tree/archive/2003", "secret.txt", "closed"});
    // Restored before any expectation, so that the directory can be listed and cleared again
    // whatever the outcome.
    fs::permissions(dir / "closed", fs::perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "hkconv: cannot open secret.txt: Permission denied\n"
              "hkconv: cannot read directory closed: Permission denied\n");
    EXPECT_EQ(count_lines(r.out), 1);
  }

  // What --check does not take; -r's paths are files, not standard input.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--check", "-r", "tree", "--output-dir", "out"},
                                               {"--check", "-r", "tree", "--skip-existing"},
                                               {"--check", "-r", "-"},
                                               {"--check", "-r"}}) {
    r = run(args);
    // Status 2 is the answer to wrong usage, unlike the 1 for files that fail; the last argument
    // tells which case it was.
    EXPECT_EQ(r.status, 2) << args.back();
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}
