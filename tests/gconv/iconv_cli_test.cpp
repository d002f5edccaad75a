// The real iconv(1) with GCONV_PATH naming the build tree's gconv directory:
// output bytes, exit status and the messages iconv(1) prints, and byte
// equality with hkconv on text generated from the mapping table.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/text_util.h"
#include "encodings/big5hkscs2008_tables.h"
#include "support/text.h"

namespace {

namespace fs = std::filesystem;
using hkcli::hex;

struct Result {
  int status;
  std::string out, err;
};

std::string slurp(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class IconvCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hk-gconv-cli-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string &name, const std::string &bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // Runs `program args...` with `input` on standard input (or naming files
  // itself); `gconv` adds GCONV_PATH to the environment.
  Result run(const char *program, std::vector<std::string> args, const std::string &input = "", bool gconv = true,
             const char *argv0 = nullptr, const char *gconv_dir = HK_GCONV_DIR) {
    fs::path in = file("stdin", input), out = dir_ / "stdout", err = dir_ / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e)
      if (strncmp(*e, "GCONV_PATH=", 11) != 0 && strncmp(*e, "LC_", 3) != 0 && strncmp(*e, "LANG", 4) != 0)
        env_s.push_back(*e);
    // Messages as iconv(1) prints them untranslated.
    env_s.push_back("LC_ALL=C");
    if (gconv) env_s.push_back(std::string("GCONV_PATH=") + gconv_dir);
    std::vector<char *> env;
    env.reserve(env_s.size() + 1);
    for (auto &e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    args.insert(args.begin(), argv0 != nullptr ? argv0 : program);
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, program, &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << program;
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), slurp(out), slurp(err)};
  }

  // iconv(1) with the build's configuration, or with the direct UTF-8 step declared.
  Result iconv(std::vector<std::string> args, const std::string &input = "", bool direct = HK_GCONV_DIRECT_UTF8) {
    return run("/usr/bin/iconv", std::move(args), input, true, "iconv", direct ? HK_GCONV_DIRECT_DIR : HK_GCONV_DIR);
  }

  fs::path dir_;
};

std::string utf8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) hk::AppendUtf8(s, c);
  return s;
}

std::string utf8_of(const std::vector<uint32_t> &cps) {
  std::string s;
  for (uint32_t c : cps) s += utf8({c});
  return s;
}

std::string ucs4le(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps)
    for (int k = 0; k < 4; ++k) s += char(c >> (8 * k));
  return s;
}

const std::string MIXED =
    utf8({'A', 'a', 0x4E2D, 0x6587, 0x20021, ' ', 0xCA, 0x304, 0xEA, 0x30C, 0xCA, ' ', 0xEA, ' ', 'x', 0xEA});
const std::string MIXED_BIG5 = "Aa\xa4\xa4\xa4\xe5\x9c\x71 \x88\x62\x88\xa5\x88\x66 \x88\xa7 x\x88\xa7";

TEST_F(IconvCli, ListsTheNamesAndConvertsUnderEach) {
  Result l = iconv({"-l"});
  ASSERT_EQ(l.status, 0);
  for (const char *name : {"BIG5-HKSCS2008//", "BIG5HKSCS2008//", "BIG5-HKSCS-2008//", "BIG5-HKSCS:2008//"})
    EXPECT_NE(l.out.find(name), std::string::npos) << name;
  for (const char *name : {"BIG5-HKSCS2008", "big5hkscs2008", "Big5-HKSCS-2008", "BIG5-HKSCS:2008", "BIG5HKSCS-2008",
                           "BIG5HKSCS:2008", "BIG5-HKSCS_2008"}) {
    Result r = iconv({"-f", "UTF-8", "-t", name}, MIXED);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(hex(r.out), hex(MIXED_BIG5)) << name;
  }
}

TEST_F(IconvCli, FixtureFromEveryInputEncoding) {
  const std::string cps_ucs4 =
      ucs4le({'A', 'a', 0x4E2D, 0x6587, 0x20021, ' ', 0xCA, 0x304, 0xEA, 0x30C, 0xCA, ' ', 0xEA, ' ', 'x', 0xEA});
  struct Case {
    const char *from;
    std::string in;
  } cases[] = {{"UTF-8", MIXED}, {"UCS-4LE", cps_ucs4}};
  for (const Case &c : cases) {
    Result r = iconv({"-f", c.from, "-t", "BIG5-HKSCS2008", file("in", c.in).string()});
    EXPECT_EQ(r.status, 0) << c.from << ": " << r.err;
    EXPECT_EQ(hex(r.out), hex(MIXED_BIG5)) << c.from;
    // Standard input too, which iconv(1) reads differently.
    r = iconv({"-f", c.from, "-t", "BIG5-HKSCS2008"}, c.in);
    EXPECT_EQ(hex(r.out), hex(MIXED_BIG5)) << c.from << " on standard input";
  }
}

// iconv(1) converts into a 32 KiB buffer: composites and held letters placed
// so that the buffer's end falls on each of their bytes and around them.
TEST_F(IconvCli, CompositesAndHeldLettersAtTheOutputBufferEnd) {
  const size_t buffer = 32768;
  struct Tail {
    std::string in, out;
  } tails[] = {
      {utf8({0xEA, 0x304}), "\x88\xa3"},
      {utf8({0xCA, 0x30C}), "\x88\x64"},
      {utf8({0xEA}), "\x88\xa7"},
      {utf8({0xCA, 'z'}), "\x88\x66z"},
      {utf8({0xEA, 0xEA, 0x30C}), "\x88\xa7\x88\xa5"},
  };
  for (const Tail &t : tails)
    for (size_t lead = buffer - 5; lead <= buffer + 1; ++lead) {
      std::string ascii(lead, 'q');
      Result r = iconv({"-f", "UTF-8", "-t", "BIG5-HKSCS2008", file("in", ascii + t.in + "!").string()});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(hex(r.out.substr(lead)), hex(t.out + "!")) << "after " << lead << " ASCII bytes: " << hex(t.in);
      EXPECT_EQ(r.out.substr(0, lead), ascii);
      // And as the very end of the input: the flush writes the held letter.
      r = iconv({"-f", "UTF-8", "-t", "BIG5-HKSCS2008", file("in", ascii + t.in).string()});
      EXPECT_EQ(hex(r.out.substr(lead)), hex(t.out)) << "at the end, after " << lead << ": " << hex(t.in);
    }
}

TEST_F(IconvCli, IllegalInputStopsWithPositionAndStatus) {
  // A surrogate in UCS-4 reaches the module as an illegal value.
  Result r = iconv({"-f", "UCS-4LE", "-t", "BIG5-HKSCS2008"}, ucs4le({'a', 'b', 0xD800, 'c'}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ab");
  EXPECT_EQ(r.err, "iconv: illegal input sequence at position 8\n");
}

// iconv(1)'s arguments from `from` to `to` ("B5" standing for `b5`) under a
// policy: an option such as -c, or a suffix of the target's name.
std::vector<std::string> policy_args(const char *from, const char *to, const char *b5, const char *policy) {
  std::vector<std::string> a;
  const bool suffix = policy[0] == '/';
  if (!suffix && policy[0] != 0) a.push_back(policy);
  a.push_back("-f");
  a.push_back(strcmp(from, "B5") == 0 ? b5 : from);
  a.push_back("-t");
  a.push_back(std::string(strcmp(to, "B5") == 0 ? b5 : to) + (suffix ? policy : ""));
  return a;
}

// Where Big5-HKSCS-2008 and the C library's BIG5-HKSCS agree on the
// characters, iconv(1) must behave the same through either: output, exit
// status and message, for every error policy, in both directions and through
// a chain of steps (UTF-16 in, ISO-8859-1 out); UTF-8 input through INTERNAL
// and through the direct step.
TEST_F(IconvCli, BehavesAsTheCLibrarysOwnBig5Hkscs) {
  struct Case {
    const char *from, *to;  // "B5" stands for the Big5 side
    std::string in;
    bool translit = true;  // false: the two transliterate differently (the C library's locale tables)
    bool skip = true;      // false: the two skip differently (the C library's converter drops only a lead byte)
  } cases[] = {
      {"UTF-8", "B5",
       "a\xe2\x82\xac"
       "b",
       false},  // € has no code
      {"UTF-8", "B5",
       "a\xf0\x9f\x98\x80"
       "b"},  // nor has an emoji
      {"UTF-8", "B5", "\xf0\x9f\x98\x80"},
      {"UTF-8", "B5",
       "a\xff"
       "b"},  // illegal UTF-8
      {"UTF-8", "B5", "\xff"},
      {"UTF-8", "B5", "a\xe4\xb8"},  // cut at the end
      {"UTF-8", "B5",
       "\xef\xbb\xbf"
       "a",
       false},                       // U+FEFF first is a character, without a code
      {"UTF-8", "B5", "x\xc3\xaa"},  // a trailing ê
      {"UTF-8", "B5",
       "\xc3\x8a\xcc\x84\xc3\xaa\xcc\x8c\xc3\x8a"
       "a"},
      {"UTF-16LE", "B5",
       std::string("a\0\xac\x20"
                   "b\0",
                   6),
       false},
      {"UTF-16LE", "B5",
       std::string("a\0\x3d\xd8\x00\xde"
                   "b\0",
                   8)},
      {"UTF-16LE", "B5", std::string("\xea\0", 2)},
      // A held letter before illegal input is written before the stop (the
      // C library writes "?" for the surrogate under //TRANSLIT).
      {"UCS-4LE", "B5", ucs4le({'a', 0xEA, 0xD800, 'b'}), false},
      {"UCS-4LE", "B5", ucs4le({0xCA, 0xDFFF, 0xCA}), false},
      {"B5", "UTF-8",
       "a\xff"
       "b"},                     // no such lead byte
      {"B5", "UTF-8", "a\xa4"},  // cut at the end
      {"B5", "UTF-8",
       "a\xa3\xe1"
       "b",
       true, false},  // a code without a character
      // A code without a character whose trail byte is ASCII: the lead alone
      // is illegal, the ASCII byte is read again.
      {"B5", "UTF-8",
       "a\x83\x40"
       "b"},
      {"B5", "UTF-8", "\x81\x7e\xfe\x5c\x81\x7a"},
      {"B5", "UTF-16LE",
       "\xa2\x40"
       "z"},
      {"B5", "UTF-8", "\x88\x62\x88\x64\x88\xa3\x88\xa5\xa4\x40"},
      {"B5", "UTF-16LE", "a\x88\x62\xa4\x40"},
      {"B5", "ISO-8859-1",
       "a\xa4\x40"
       "b"},  // 一 has no Latin-1 code
  };
  for (bool direct : {false, true})
    for (const Case &c : cases)
      for (const char *policy : {"", "-c", "//IGNORE", "//TRANSLIT", "//TRANSLIT//IGNORE"}) {
        const bool translit = strstr(policy, "TRANSLIT") != nullptr;
        if (translit && !c.translit) continue;
        if (!c.skip && (strstr(policy, "IGNORE") != nullptr || strcmp(policy, "-c") == 0)) continue;
        // The C library tells only steps that read INTERNAL of //TRANSLIT; the direct UTF-8 step never hears of it.
        if (translit && (direct || HK_GCONV_DIRECT_UTF8) && strcmp(c.from, "UTF-8") == 0 && strcmp(c.to, "B5") == 0)
          continue;
        Result ours = iconv(policy_args(c.from, c.to, "BIG5-HKSCS2008", policy), c.in, direct);
        Result ref = iconv(policy_args(c.from, c.to, "BIG5-HKSCS", policy), c.in);
        const std::string what =
            std::string(c.from) + " -> " + c.to + " " + policy + " on " + hex(c.in) + (direct ? " (direct step)" : "");
        EXPECT_EQ(hex(ours.out), hex(ref.out)) << what;
        EXPECT_EQ(ours.status, ref.status) << what;
        EXPECT_EQ(ours.err, ref.err) << what;
      }
}

// What the C library's converter has no counterpart for.
TEST_F(IconvCli, OwnBehaviour) {
  struct Case {
    std::vector<std::string> args;
    std::string in, out, err;
    int status;
  } cases[] = {
      // The composite's mark has no Latin-1 code: the letter is out, the error is at the code.
      {{"-f", "BIG5-HKSCS2008", "-t", "ISO-8859-1"},
       "a\x88\x62"
       "b",
       "a\xca",
       "iconv: illegal input sequence at position 1\n",
       1},
      {{"-f", "BIG5-HKSCS2008", "-t", "ISO-8859-1//TRANSLIT"},
       "a\x88\x62"
       "b",
       "a\xca?b",
       "",
       0},
      // A byte out of the trail range after a lead is read again, as in the C library's converter.
      {{"-c", "-f", "BIG5-HKSCS2008", "-t", "UTF-8"},
       "a\xa4\x30"
       "b",
       "a0b",
       "",
       0},
      {{"-c", "-f", "BIG5-HKSCS2008", "-t", "UTF-8"},
       "a\xa3\xe1"
       "b",
       "ab",
       "",
       0},
      // 0x80 is no character (the C library's converter reads it as U+0080).
      {{"-f", "BIG5-HKSCS2008", "-t", "UTF-8"},
       "a\x80"
       "b",
       "a",
       "iconv: illegal input sequence at position 1\n",
       1},
      // A character the transliteration library declines (or all, when it is not installed) becomes "?".
      {{"-f", "UTF-16LE", "-t", "BIG5-HKSCS2008//TRANSLIT"},
       std::string("a\0\x3d\xd8\x00\xde"
                   "b\0",
                   8),
       "a?b",
       "",
       0},
      // A surrogate in UCS-4 reaches the module as an illegal value.
      {{"-f", "UCS-4LE", "-t", "BIG5-HKSCS2008"},
       ucs4le({'a', 'b', 0xD800, 'c'}),
       "ab",
       "iconv: illegal input sequence at position 8\n",
       1},
      {{"-f", "UCS-4LE", "-t", "BIG5-HKSCS2008//IGNORE"},
       ucs4le({'a', 0xD800, 'c'}),
       "ac",
       "iconv: illegal input sequence at position 12\n",
       1},
  };
  for (const Case &c : cases) {
    Result r = iconv(c.args, c.in);
    std::string what;
    for (const auto &a : c.args) what += a + " ";
    EXPECT_EQ(hex(r.out), hex(c.out)) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

// //TRANSLIT from UTF-8: through INTERNAL (the build's default) a character
// the library declines, or every one when it is not installed, becomes "?";
// the C library tells only steps that read INTERNAL of //TRANSLIT, so with
// the direct step declared it stops the conversion as without //TRANSLIT.
TEST_F(IconvCli, TranslitFromUtf8) {
  const std::string in = "a\xf0\x9f\x98\x80\xe4\xb8\x80z";
  // A build configured with the direct step has no directory without it.
  for (const char *policy : {"//TRANSLIT", "//TRANSLIT//IGNORE"}) {
    if (HK_GCONV_DIRECT_UTF8) break;
    Result r = iconv({"-f", "UTF-8", "-t", std::string("BIG5-HKSCS2008") + policy}, in, false);
    EXPECT_EQ(r.status, 0) << policy << ": " << r.err;
    EXPECT_EQ(hex(r.out), hex("a?\xa4\x40z")) << policy;
  }
  Result r = iconv({"-f", "UTF-8", "-t", "BIG5-HKSCS2008//TRANSLIT"}, in, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.err, "iconv: illegal input sequence at position 1\n");
}

// //IGNORE: a skipped character followed by a character cut by the end of the
// input is reported as the C library reports it (iconv(1) says the input ends
// inside a character), through either route.
TEST_F(IconvCli, SkipThenCutCharacterAtTheEnd) {
  const std::string in =
      "\xc2\xab"
      "a\xc3";
  Result ref = iconv({"-f", "UTF-8", "-t", "BIG5-HKSCS//IGNORE"}, in);
  for (bool direct : {false, true}) {
    Result r = iconv({"-f", "UTF-8", "-t", "BIG5-HKSCS2008//IGNORE"}, in, direct);
    EXPECT_EQ(r.out, "a") << direct;
    EXPECT_EQ(r.status, ref.status) << direct;
    EXPECT_EQ(r.err, ref.err) << direct;
  }
}

// The differences from the C library's BIG5-HKSCS that docs/gconv.md lists for
// UTF-8 on the direct step and for Big5 input, both sides as they stand.
TEST_F(IconvCli, ListedDifferencesFromTheCLibrary) {
  const std::string cut = "iconv: incomplete character or shift sequence at end of buffer\n";
  const std::string illegal = "iconv: illegal input sequence at position 1\n";
  const std::string at_cut = "iconv: illegal input sequence at position 2\n";
  struct Case {
    const char *from, *to, *policy;
    std::string in, ours, ours_err, ref, ref_err;
  } cases[] = {
      // Under //IGNORE, a skip and then a character cut by the end (without -c, iconv(1) stops at the skip's EILSEQ).
      {"B5", "UTF-8", "//IGNORE", "a\x81\x81", "a", at_cut, "a", cut},
      {"UTF-8", "B5", "//IGNORE", "a\xf1\xc2", "a", at_cut, "a", cut},
      {"B5", "UTF-8", "-c", "a\x81\x81", "a", cut, "a", cut},
      {"UTF-8", "B5", "-c", "a\xf1\xc2", "a", cut, "a", cut},
      // A UTF-8 sequence no byte can complete, at the end.
      {"UTF-8", "B5", "", "a\xe0\x80", "a", illegal, "a", cut},
      {"UTF-8", "B5", "", "a\xed\xa0", "a", illegal, "a", cut},
      {"UTF-8", "B5", "", "a\xf4\x90", "a", illegal, "a", cut},
      {"UTF-8", "B5", "", "a\xfd", "a", illegal, "a", cut},
      // Forms above U+10FFFF are illegal here, values there: a letter before one still composes.
      {"UTF-8", "B5", "-c", "\xc3\x8a\xf7\xbf\xbf\xbf\xcc\x8c", "\x88\x64", "", "\x88\x66", ""},
      {"UTF-8", "B5", "-c", "\xc3\x8a\xf4\x90\x80\x80\xcc\x8c", "\x88\x64", "", "\x88\x66", ""},
      {"UTF-8", "B5", "-c", "\xc3\xaa\xfc\x84\x80\x80\x80\x80\xcc\x8c", "\x88\xa5", "", "\x88\xa7", ""},
  };
  for (const Case &c : cases) {
    const std::string what = std::string(c.from) + " -> " + c.to + " " + c.policy + " on " + hex(c.in);
    Result ours = iconv(policy_args(c.from, c.to, "BIG5-HKSCS2008", c.policy), c.in, true);
    Result ref = iconv(policy_args(c.from, c.to, "BIG5-HKSCS", c.policy), c.in);
    EXPECT_EQ(hex(ours.out), hex(c.ours)) << what;
    EXPECT_EQ(ours.err, c.ours_err) << what;
    EXPECT_EQ(hex(ref.out), hex(c.ref)) << what;
    EXPECT_EQ(ref.err, c.ref_err) << what;
  }
}

// The mapping table as the pair module exports it.
std::vector<code_pair> mapping_table() {
  void *h = dlopen(HK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << dlerror();
  if (h == nullptr) return {};
  auto *tab = static_cast<const code_pair *>(dlsym(h, "unicode_big5hk2008_tab"));
  EXPECT_NE(tab, nullptr);
  std::vector<code_pair> v;
  if (tab != nullptr) v.assign(tab, tab + UNICODE_BIG5HK2008_TAB_LEN);
  dlclose(h);
  return v;
}

// Every code point of the table, then a fixed-seed mix of table characters,
// ASCII, the composite sequences and letters alone: iconv(1) through the
// module and hkconv give the same bytes.
TEST_F(IconvCli, SameBytesAsHkconvOnGeneratedText) {
  std::vector<code_pair> tab = mapping_table();
  ASSERT_EQ(tab.size(), size_t{UNICODE_BIG5HK2008_TAB_LEN});
  // U+FFFD has a code to be written as, which reads back as no character: it
  // stays out, so that the text also comes back.
  std::erase_if(tab, [](const code_pair &p) { return p.key == 0xFFFD; });
  std::vector<uint32_t> cps;
  cps.reserve(tab.size() + 400000);
  for (const code_pair &p : tab) cps.push_back(p.key);
  std::mt19937 rng(20080);
  // Marks only after a letter: a mark alone has no code, which hkconv writes as "?".
  const uint32_t extras[] = {0xCA, 0xEA, ' ', '\n', 'a', '0'};
  for (int i = 0; i < 200000; ++i) {
    uint32_t k = rng() % 10;
    cps.push_back(k < 6 ? tab[rng() % tab.size()].key : extras[rng() % 6]);
    if (k == 9 && (cps.back() == 0xCA || cps.back() == 0xEA)) cps.push_back(rng() % 2 ? 0x304 : 0x30C);
    // Now and then a run of ASCII long enough for the steps' eight-at-a-time loops.
    if (i % 97 == 0)
      for (uint32_t n = rng() % 40; n > 0; --n) cps.push_back('a' + rng() % 26);
  }
  const std::string text = utf8_of(cps);
  fs::path in = file("gen.txt", text);
  Result ours = iconv({"-f", "UTF-8", "-t", "BIG5-HKSCS2008", in.string()});
  ASSERT_EQ(ours.status, 0) << ours.err;
  Result ref = run(HKCONV_PATH, {"-f", "UTF-8", in.string()}, "", false);
  ASSERT_EQ(ref.status, 0) << ref.err;
  ASSERT_EQ(ours.out.size(), ref.out.size());
  EXPECT_TRUE(ours.out == ref.out) << "first difference at byte "
                                   << std::mismatch(ours.out.begin(), ours.out.end(), ref.out.begin()).first -
                                          ours.out.begin();
  // The same through the INTERNAL step, from UCS-4LE.
  Result ucs4 = iconv({"-f", "UTF-8", "-t", "UCS-4LE", in.string()});
  Result via_internal = iconv({"-f", "UCS-4LE", "-t", "BIG5-HKSCS2008", file("gen.ucs4", ucs4.out).string()});
  ASSERT_EQ(via_internal.status, 0) << via_internal.err;
  EXPECT_TRUE(via_internal.out == ref.out);
  // And back through the direct step, as hkconv decodes; several code points
  // share some codes, so it is the Big5 text that comes back whole.
  fs::path big5 = file("gen.big5", ours.out);
  Result back = iconv({"-f", "BIG5-HKSCS2008", "-t", "UTF-8", big5.string()});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(iconv({"-f", "UTF-8", "-t", "BIG5-HKSCS2008", file("back.txt", back.out).string()}).out == ours.out);
  Result ref_back = run(HKCONV_PATH, {"-f", "BIG5-HKSCS2008", "-t", "UTF-8", big5.string()}, "", false);
  EXPECT_TRUE(back.out == ref_back.out);
}

// Every two-byte form (leads 81-FE, trails 40-7E and A1-FE), each followed by
// a newline.
std::string every_two_byte_form_a_line() {
  std::string in;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail > 0x7E && trail < 0xA1) continue;
      in += char(lead), in += char(trail), in += '\n';
    }
  return in;
}

// Every two-byte form, each followed by a newline, decoded with -c (codes
// without a character are dropped): iconv(1) through the module, to UTF-8 and
// through INTERNAL to UTF-16LE, and hkconv give the same characters.
TEST_F(IconvCli, EveryTwoByteCodeDecodesAsHkconvDecodes) {
  const std::string in = every_two_byte_form_a_line();
  fs::path p = file("codes.big5", in);
  Result ours = iconv({"-c", "-f", "BIG5-HKSCS2008", "-t", "UTF-8", p.string()});
  Result ref = run(HKCONV_PATH, {"-c", "-f", "BIG5-HKSCS2008", "-t", "UTF-8", p.string()}, "", false);
  ASSERT_EQ(ref.status, 0) << ref.err;
  EXPECT_GT(ours.out.size(), 18000u * 3);
  EXPECT_TRUE(ours.out == ref.out) << "first difference at byte "
                                   << std::mismatch(ours.out.begin(), ours.out.end(), ref.out.begin()).first -
                                          ours.out.begin();
  Result wide = iconv({"-c", "-f", "BIG5-HKSCS2008", "-t", "UTF-16LE", p.string()});
  Result narrow = iconv({"-f", "UTF-16LE", "-t", "UTF-8", file("codes.utf16", wide.out).string()});
  EXPECT_TRUE(narrow.out == ref.out);
}

// The profiles' names: every two-byte form decoded as hkconv --compat
// decodes it, through the direct step and through INTERNAL; the
// user-defined areas written back from private-use characters.
TEST_F(IconvCli, ProfileNamesReadAsHkconvCompat) {
  const std::string in = every_two_byte_form_a_line();
  fs::path p = file("codes.big5", in);
  const std::string plain = iconv({"-c", "-f", "BIG5-HKSCS2008", "-t", "UTF-8", p.string()}).out;
  const std::pair<const char *, const char *> names[] = {{"BIG5-HKSCS2008-WEB", "--compat=web"},
                                                         {"BIG5-HKSCS2008-EUDC", "--compat=eudc"},
                                                         {"BIG5-HKSCS2008-WEB-EUDC", "--compat=web,eudc"}};
  for (const auto &[name, compat] : names) {
    SCOPED_TRACE(name);
    Result ours = iconv({"-c", "-f", name, "-t", "UTF-8", p.string()});
    Result ref = run(HKCONV_PATH, {"-c", "-s", compat, "-f", "BIG5-HKSCS2008", "-t", "UTF-8", p.string()}, "", false);
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_GT(ours.out.size(), plain.size());
    EXPECT_TRUE(ours.out == ref.out);
    Result wide = iconv({"-c", "-f", name, "-t", "UTF-16LE", p.string()});
    EXPECT_TRUE(iconv({"-f", "UTF-16LE", "-t", "UTF-8", file("codes.utf16", wide.out).string()}).out == ref.out);
  }
  // Encoding: the rule under -EUDC and -WEB-EUDC, the plain bytes under -WEB.
  const std::string pua = utf8({'a', 0xE000, 0xF266, 0xF848});
  for (const char *name : {"BIG5-HKSCS2008-EUDC", "BIG5-HKSCS2008-WEB-EUDC"}) {
    Result r = iconv({"-f", "UTF-8", "-t", name}, pua);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(hex(r.out), hex("a\xfa\x40\x87\x40\xc8\xfe")) << name;
  }
  EXPECT_NE(iconv({"-f", "UTF-8", "-t", "BIG5-HKSCS2008-WEB"}, pua).status, 0);
  EXPECT_EQ(hex(iconv({"-f", "UTF-8", "-t", "BIG5-HKSCS2008-WEB"}, MIXED).out), hex(MIXED_BIG5));
}

}  // namespace
