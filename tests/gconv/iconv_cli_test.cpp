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

extern char **environ;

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
             const char *argv0 = nullptr) {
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
    if (gconv) env_s.push_back(std::string("GCONV_PATH=") + HK_GCONV_DIR);
    std::vector<char *> env;
    for (auto &e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    args.insert(args.begin(), argv0 != nullptr ? argv0 : program);
    std::vector<char *> argv;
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

  Result iconv(std::vector<std::string> args, const std::string &input = "") {
    return run("/usr/bin/iconv", std::move(args), input, true, "iconv");
  }

  fs::path dir_;
};

std::string utf8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) {
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | c >> 6), s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += char(0xE0 | c >> 12), s += char(0x80 | (c >> 6 & 0x3F)), s += char(0x80 | (c & 0x3F));
    } else {
      s += char(0xF0 | c >> 18), s += char(0x80 | (c >> 12 & 0x3F)), s += char(0x80 | (c >> 6 & 0x3F));
      s += char(0x80 | (c & 0x3F));
    }
  }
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

const std::string MIXED = utf8({'A', 'a', 0x4E2D, 0x6587, 0x20021, ' ', 0xCA, 0x304, 0xEA, 0x30C, 0xCA, ' ', 0xEA,
                                ' ', 'x', 0xEA});
const std::string MIXED_BIG5 =
    "Aa\xa4\xa4\xa4\xe5\x9c\x71 \x88\x62\x88\xa5\x88\x66 \x88\xa7 x\x88\xa7";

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
  const std::string cps_ucs4 = ucs4le({'A', 'a', 0x4E2D, 0x6587, 0x20021, ' ', 0xCA, 0x304, 0xEA, 0x30C, 0xCA, ' ',
                                       0xEA, ' ', 'x', 0xEA});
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
      {utf8({0xEA, 0x304}), "\x88\xa3"}, {utf8({0xCA, 0x30C}), "\x88\x64"}, {utf8({0xEA}), "\x88\xa7"},
      {utf8({0xCA, 'z'}), "\x88\x66z"},  {utf8({0xEA, 0xEA, 0x30C}), "\x88\xa7\x88\xa5"},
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
  std::vector<uint32_t> cps;
  for (const code_pair &p : tab) cps.push_back(p.key);
  std::mt19937 rng(20080);
  const uint32_t extras[] = {0xCA, 0xEA, 0x304, 0x30C, ' ', '\n', 'a', '0'};
  for (int i = 0; i < 200000; ++i) {
    uint32_t k = rng() % 10;
    cps.push_back(k < 6 ? tab[rng() % tab.size()].key : extras[rng() % 8]);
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
}

}  // namespace
