// hkconv with iconv(1)'s interface: its options, the locale's encoding,
// //TRANSLIT and //IGNORE, files that cannot be read, names as typed.
#include "tests/cli/hkconv_fixture.h"

using namespace hkcli;

// Each test starts hkconv as a child process through the fixture's run() and compares its exit
// status, output bytes and messages. Across these tests 0 means the run finished, 1 that some
// input could not be read or converted, and 2 that the arguments were refused. Input and output
// files live in the fixture's temporary directory.
TEST_F(Hkconv, IconvLongAndShortOptions) {
  fs::path out = dir / "out.big5";
  // The text holds a euro sign, which the output encoding lacks, so without --silent a summary
  // line would appear and the empty-stderr check would fail.
  Result r = run({"--from-code=UTF-8", "--to-code=BIG5-HKSCS2008", "--output=" + out.string(), "--silent"}, mixed_utf8);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // 41 is A, a4 40 is U+4E00, 88 62 is the letter and its combining macron joined into one code,
  // 3f is the "?" put for the euro sign, and 88 a7 is the last letter.
  EXPECT_EQ(hex(read_file(out)), mixed_big5);
  r = run({"--from-code", "UTF-8", "--to-code", "BIG5-HKSCS", "-s"}, mixed_utf8);
  EXPECT_EQ(hex(r.out), mixed_big5);
  EXPECT_EQ(r.err, "");

  for (const char *help : {"-?", "-h", "--help"}) {
    r = run({help});
    EXPECT_EQ(r.status, 0) << help;
    // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
    // the help text may change freely.
    EXPECT_EQ(r.out.rfind("Usage: hkconv [OPTION]... [FILE]...\n", 0), 0u) << help;
  }
  r = run({"--usage"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: hkconv [-cls?V] [-f NAME] [-t NAME] [-o FILE]", 0), 0u) << r.out;
  EXPECT_EQ(run({"--list"}).out, run({"-l"}).out);

  // --verbose names each input as it starts, on standard error.
  fs::path a = file("a.txt", "A"), b = file("b.txt", "B");
  r = run({"-f", "UTF-8", "--verbose", a.string(), b.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "AB");
  EXPECT_EQ(r.err, a.string() + ":\n" + b.string() + ":\n");
}

TEST_F(Hkconv, TranslitAndIgnoreSuffixesChooseThePolicies) {
  // The literal is split before B because B is a hex digit and would otherwise be taken into the
  // \xFF escape.
  const std::string text =
      "A\xE2\x82\xAC\xFF"
      "B";  // A € (illegal byte) B
  // The euro sign and the byte FF are governed separately. //IGNORE alone drops both, giving "AB";
  // with //TRANSLIT as well, in either order, the euro sign becomes "?" and only FF is dropped,
  // giving "A?B". Without //IGNORE the run stops at FF, so B is never written.
  struct Case {
    std::string to;
    int status;
    std::string out;
  } cases[] = {
      {"BIG5-HKSCS2008//IGNORE", 0, "AB"},
      {"big5-hkscs2008//ignore", 0, "AB"},
      {"BIG5-HKSCS2008//TRANSLIT//IGNORE", 0, "A?B"},  // without the library, "?"
      {"BIG5-HKSCS2008//IGNORE//TRANSLIT", 0, "A?B"},
      {"BIG5-HKSCS2008//TRANSLIT", 1, "A?"},  // illegal input still stops the run
      {"BIG5-HKSCS2008//", 1, "A?"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.to);
    Result r = run({"-f", "UTF-8", "-s", "-t", c.to}, text);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  Result r = run({"-f", "UTF-8", "-t", "BIG5-HKSCS2008//FOLD"}, text);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "hkconv: unknown suffix '//FOLD' in 'BIG5-HKSCS2008//FOLD' (use //TRANSLIT or //IGNORE) (see "
            "hkconv --help)\n");
}

TEST_F(Hkconv, InputEncodingDefaultsToTheLocales) {
  const std::string e_acute = "A\xC3\xA9";  // U+00E9 is 0x886D
  // With neither -f nor -t, the input encoding comes from LC_ALL and the output is Big5-HKSCS.
  Result r = run({}, e_acute, -1, "C.UTF-8");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), "41 88 6d");
  // The C locale's character set is ASCII: the same bytes are illegal there.
  r = run({}, e_acute, -1, "C");
  EXPECT_EQ(r.status, 1);
  // What was converted before the illegal byte is still written.
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.err,
            "hkconv: standard input: illegal input at byte offset 1: c3 (read as ANSI_X3.4-1968, the locale's "
            "character set; -f names another)\n");
  r = run({}, "plain", -1, "C");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "plain");
  // -f still wins.
  r = run({"-f", "UTF-8"}, e_acute, -1, "C");
  EXPECT_EQ(hex(r.out), "41 88 6d");
}

TEST_F(Hkconv, UnreadableInputsAreReportedAndTheOthersConverted) {
  fs::path a = file("a.txt", "A\xE4\xB8\x80"), b = file("b.txt", "B");
  fs::path missing = dir / "missing.txt", sub = dir / "sub";
  // A directory can be opened for reading but not read, so it takes the "cannot read" message
  // where the missing file takes "cannot open".
  fs::create_directory(sub);
  Result r = run({"-f", "UTF-8", a.string(), missing.string(), sub.string(), b.string()});
  EXPECT_EQ(r.status, 1);
  // 41 a4 40 comes from a.txt and 42 from b.txt, the last argument, so neither failure ended the
  // run.
  EXPECT_EQ(hex(r.out), "41 a4 40 42");
  EXPECT_EQ(r.err, "hkconv: cannot open " + missing.string() + ": No such file or directory\nhkconv: cannot read " +
                       sub.string() + ": Is a directory\n");
  // Into a file as well; that file keeps what was converted.
  fs::path out = dir / "out";
  r = run({"-f", "UTF-8", "-o", out.string(), missing.string(), b.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(out), "B");
  // An input replaced in place is replaced only when every input was read.
  r = run({"-f", "UTF-8", "-o", a.string(), a.string(), missing.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(a), "A\xE4\xB8\x80");
  EXPECT_NE(r.err.find("left unchanged"), std::string::npos) << r.err;
  // No temporary file may remain from the in-place run, and missing.txt must not have been
  // created.
  EXPECT_TRUE(stray_files({"a.txt", "b.txt", "sub", "out"}).empty());
}

TEST_F(Hkconv, MessagesNameTheEncodingsAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-f", "UTF-8", "-t", "UTF-8"}, "hkconv: no conversion from UTF-8 to UTF-8: no module UTF-8@UTF-8.so in "},
      {{"-f", "utf8", "-t", "koi8-r"}, "hkconv: no conversion from utf8 to koi8-r: "},
      {{"-f", "NO-SUCH", "-t", "big5-hkscs"}, "hkconv: unknown input encoding 'NO-SUCH'"},
      {{"--module-dir", HK_FAKE_DECODE_DIR, "-f", "BIG5-HKSCS2008", "-t", "NO-SUCH"},
       "hkconv: unknown output encoding 'NO-SUCH'"},
      // An empty name is refused by the option that gave it.
      {{"-f", "UTF-8", "-t", "//TRANSLIT"}, "hkconv: -t/--to-code '//TRANSLIT' names no encoding"},
      {{"-f", "UTF-8", "--to-code="}, "hkconv: -t/--to-code '' names no encoding"},
      {{"-f", ""}, "hkconv: -f/--from-code '' names no encoding (e.g. -f UTF-8) (see hkconv --help)"},
      {{"--from-code=//IGNORE", "-t", "UTF-8"}, "hkconv: -f/--from-code '//IGNORE' names no encoding"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Result r = run(c.args, "A");
    EXPECT_EQ(r.status, 2);
    // Only the start is compared, since some messages go on with details that depend on the build,
    // such as the module directory.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    // No case passes UCS-4BE, so finding it would mean that a message names an encoding the user
    // never typed.
    EXPECT_EQ(r.err.find("UCS-4BE"), std::string::npos) << r.err;
  }
}

TEST_F(Hkconv, BufferSizesTakeSuffixes) {
  for (const char *size : {"4096", "1k", "64k", "64K", "64KiB", "64kB", "1M", "1m"}) {
    SCOPED_TRACE(size);
    // The buffer size may change how the input is split into reads, but not the output bytes.
    Result r = run({"-f", "UTF-8", "-s", "--buffer-size", size}, mixed_utf8);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(r.out), mixed_big5);
  }
  // The limits are 1 and 1G, so 0 and 1025M fall just outside. Case matters in the two-letter
  // suffix: 64kB is accepted above, 64kb is not. The last value does not fit in 64 bits and must
  // be refused, not wrapped.
  for (const char *size : {"0", "0k", "k", "12x", "64kb", "2G", "1025M", "-1", "1.5M", "99999999999999999999"}) {
    SCOPED_TRACE(size);
    Result r = run({"-f", "UTF-8", "--buffer-size", size}, mixed_utf8);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("hkconv: invalid --buffer-size '") + size +
                         "' (use 1 to 1G, e.g. 4096, 64k, 16M) (see hkconv --help)\n");
  }
}

namespace {

// One environment variable set for the runs of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer getenv returned. had_
    // tells a variable that was unset from one set to an empty string.
    if (const char *old = getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  // A copy would restore the variable a second time, perhaps after another change to it.
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;
  // Restoring here also covers a test that returns early, as a failed ASSERT or GTEST_SKIP does.
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Borrowed, not copied: the name must outlive this object, as a string literal does.
  const char *name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace

TEST_F(Hkconv, ListSaysWhatElseTheSystemOffers) {
  const std::string other_side =
      "\nThe other side may be any encoding of the C library's iconv(3) (iconv -l lists them).\n";
  {
    // The gconv module found as the C library finds it.
    ScopedEnv path("GCONV_PATH", HK_GCONV_DIR);
    Result r = run({"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(other_side), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ngconv module: " + std::string(HK_GCONV_DIR) + "/BIG5-HKSCS2008.so\n"), std::string::npos)
        << r.out;
    // Only the start of the path is checked, because whether the library is installed depends on
    // the system.
    EXPECT_NE(r.out.find("\ntransliteration library: /"), std::string::npos) << r.out;
  }
  // The block above has ended, so this run sees the inherited GCONV_PATH again. A module found
  // even now would still be found with GCONV_PATH pointing at a directory without one, so the "not
  // installed" message could not be tested.
  if (run({"-l"}).out.find("gconv module: not installed") == std::string::npos)
    GTEST_SKIP() << "the gconv module is installed on this system";
  ScopedEnv path("GCONV_PATH", dir.string());
  Result r = run({"-l"});
  EXPECT_NE(r.out.find("\ngconv module: not installed (the C library's iconv(3) does not know BIG5-HKSCS2008)\n"),
            std::string::npos)
      << r.out;
}
