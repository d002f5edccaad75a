// Transliteration through the module's real lookup of the outside library,
// pointed with the test seam at the test libraries: answers well-formed and
// broken, when the library is asked at all, a library that is missing or
// lacks its symbol, and the path taking effect at the next open. The module
// must fall back to "?" and never read or write outside the result area
// (ASan watches in the sanitizer run).
#include <dlfcn.h>

#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

constexpr const char *kMissing = "/nonexistent/hk-test/glyphfold.so.1";

class Transliteration : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_NE(m().set_translit_path, nullptr) << "not a test build";
    // The library as the module sees it: the same object, by path.
    void *h = dlopen(HK_TRANSLIT_FIXTURE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    calls_ = static_cast<unsigned *>(dlsym(h, "hk_translit_calls"));
    last_src_ = static_cast<uint32_t *>(dlsym(h, "hk_translit_last_src"));
    last_len_ = static_cast<size_t *>(dlsym(h, "hk_translit_last_len"));
    ASSERT_TRUE(calls_ && last_src_ && last_len_);
  }
  void TearDown() override {
    if (m().set_translit_path) m().set_translit_path(nullptr);
  }
  // Code points as the pair reads them, and the count a non-identical one adds.
  std::string U(std::initializer_list<uint32_t> cps) const { return Encode(FromEnc(GetParam().pair), cps); }
  size_t N(uint32_t cp) const { return U({cp}).size(); }
  // The non-identical hex replacement of a code point: its input bytes.
  std::string NiHex(uint32_t cp) const {
    std::string s;
    for (unsigned char b : U({cp})) {
      char one[8];
      snprintf(one, sizeof one, "NI--%02X", b);
      s += one;
    }
    return s;
  }
  unsigned calls() const { return __atomic_load_n(calls_, __ATOMIC_RELAXED); }
  uint32_t last_src() const { return __atomic_load_n(last_src_, __ATOMIC_RELAXED); }
  size_t last_len() const { return __atomic_load_n(last_len_, __ATOMIC_RELAXED); }

 private:
  unsigned *calls_ = nullptr;
  uint32_t *last_src_ = nullptr;
  size_t *last_len_ = nullptr;
};

// Each answer of the library, and what the module makes of it.
TEST_P(Transliteration, Answers) {
  TranslitPath lib(m(), HK_TRANSLIT_FIXTURE_PATH);
  struct Case {
    const char *name;
    uint32_t cp;
    std::string out;
  } cases[] = {
      // well-formed answers are written
      {"euro sign", 0x20AC, "EUR"},
      {"empty", 0x2603, ""},
      {"empty answer: the character vanishes", 0x0E36, ""},
      {"one code point", 0x0E01, "k"},
      {"eight code points", 0x0E02, "abcdefgh"},
      {"the most a result holds", 0x0E31, "ABCDEFGH"},
      {"two-byte character", 0x0E07, "x" + H("A4 40")},
      {"a Big5 composite, and \"?\" for a private inc the table lacks", 0x0E3B, H("88 62") + "?"},
      // anything else falls back to the default
      {"declines", 0x0E37, "?"},
      {"no answer", 0x0E10, "?"},
      {"code point the to-side lacks", 0x0E03, "?"},
      {"a code point the to-side lacks among others", 0x0E38, "?"},
      {"lacking code point in the middle", 0x0E06, "?"},
      {"length over 32", 0x0E04, "?"},
      {"length 36: more than eight code points", 0x0E32, "?"},
      {"length 33", 0x0E3A, "?"},
      {"length not a multiple of 4", 0x0E05, "?"},
      {"length 6", 0x0E33, "?"},
      {"length SIZE_MAX", 0x0E34, "?"},
      {"length 2^40", 0x0E35, "?"},
      {"length left unset", 0x0E39, "?"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Conv c(m(), NON_ID_TRANSLITERATE);
    ASSERT_NE(c.st()->translit_fn, nullptr);
    EXPECT_EQ(c.st()->translit_lib, nullptr) << "the state borrows the process-wide library";
    const unsigned before = calls();
    const std::string in = U({'<', k.cp, '>'});
    Call r = c.Run(in);
    EXPECT_EQ(r.r, N(k.cp));
    EXPECT_EQ(r.consumed, in.size());
    EXPECT_EQ(Show(r.out), Show("<" + k.out + ">"));
    EXPECT_EQ(calls(), before + 1);
    EXPECT_EQ(last_len(), 4u);
    EXPECT_EQ(last_src(), k.cp);
  }
}

TEST_P(Transliteration, MappedCharactersAreNotOffered) {
  TranslitPath lib(m(), HK_TRANSLIT_FIXTURE_PATH);
  Conv c(m(), NON_ID_TRANSLITERATE);
  const unsigned before = calls();
  Call r = c.Run(U({'A', 0x4E00, 0xCA, 0x304, 0}));
  EXPECT_EQ(r.r, 0u);
  EXPECT_EQ(calls(), before);
}

// The library is asked only when transliteration is the policy that applies.
TEST_P(Transliteration, Precedence) {
  TranslitPath lib(m(), HK_TRANSLIT_FIXTURE_PATH);
  struct Case {
    int flags;
    uint32_t cp;
    std::string out;
    bool offered;
  } cases[] = {
      {NON_ID_TRANSLITERATE | NON_ID_DISCARD, 0x0E01, "", false},
      {NON_ID_TRANSLITERATE | NON_ID_REPLACE_HEX, 0x0E01, NiHex(0x0E01), false},
      {NON_ID_TRANSLITERATE | ILLEGAL_DISCARD | ILLEGAL_REPLACE_CHARS, 0x0E01, "k", true},
      {0, 0x0E01, "?", false},
      {0, 0x20AC, "?", false},
      {NON_ID_DISCARD | NON_ID_TRANSLITERATE, 0x20AC, "", false},
      {NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE, 0x20AC, NiHex(0x20AC), false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.flags << " " << k.cp);
    Conv c(m(), k.flags);
    ASSERT_TRUE(c.ok());
    const unsigned before = calls();
    Call r = c.Run(U({k.cp}));
    EXPECT_EQ(r.r, N(k.cp));
    EXPECT_EQ(Show(r.out), Show(k.out));
    EXPECT_EQ(calls() - before, k.offered ? 1u : 0u);
  }
  Conv c(m(), 0);
  int on = 1;
  ASSERT_EQ(c.Ctl(CTL_SET_TRANSLITERATE, &on), 0);
  EXPECT_EQ(c.Run(U({0x20AC})).out, "EUR") << "switched on after the open";
}

// An answer is written whole or not at all: E2BIG, and the next call with
// more room writes it.
TEST_P(Transliteration, ResultThatDoesNotFit) {
  TranslitPath lib(m(), HK_TRANSLIT_FIXTURE_PATH);
  {
    Conv c(m(), NON_ID_TRANSLITERATE);
    Call a = c.Run(U({0x0E02}), 7);
    HK_EXPECT_STOPPED(a, E2BIG, 0u);
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(a.out_left, 7u);
    Call b = c.Run(U({0x0E02}), 8);
    EXPECT_EQ(b.r, N(0x0E02));
    EXPECT_EQ(b.out, "abcdefgh");
  }
  Conv c(m(), NON_ID_TRANSLITERATE);
  ASSERT_TRUE(c.ok());
  const std::string text = U({0x41, 0x0E31});
  for (size_t room = 1; room < 9; ++room) {
    SCOPED_TRACE(room);
    Call o = c.Run(text, room);
    EXPECT_EQ(o.r, kErr);
    EXPECT_EQ(o.err, E2BIG);
    EXPECT_EQ(o.out, "A") << "nothing of the answer is written";
  }
  EXPECT_EQ(c.Run(text, 9).out, "AABCDEFGH");
}

TEST_P(Transliteration, MissingLibraryOrSymbolGivesTheDefault) {
  for (const char *path : {kMissing, HK_TRANSLIT_NOSYM_PATH}) {
    SCOPED_TRACE(path);
    TranslitPath lib(m(), path);
    Conv c(m(), NON_ID_TRANSLITERATE);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.st()->translit_fn, nullptr);
    int on = 1, got = 0;
    EXPECT_EQ(c.Ctl(CTL_SET_TRANSLITERATE, &on), 0);
    EXPECT_EQ(c.Ctl(CTL_GET_TRANSLITERATE, &got), 0);
    EXPECT_EQ(got, 1);
    const Call o = c.Run(U({0x41, 0x20AC, 0x42}));
    EXPECT_EQ(o.r, N(0x20AC));
    EXPECT_EQ(o.out, "A?B");
    Call r = c.Run(U({0x0E01}));
    EXPECT_EQ(r.r, N(0x0E01));
    EXPECT_EQ(r.out, "?");
  }
}

// The path is taken at open: a conversion opened before the change keeps what it had.
TEST_P(Transliteration, PathTakesEffectAtNextOpen) {
  {
    TranslitPath none(m(), kMissing);
    Conv before(m(), NON_ID_TRANSLITERATE);
    TranslitPath lib(m(), HK_TRANSLIT_FIXTURE_PATH);
    Conv after(m(), NON_ID_TRANSLITERATE);
    EXPECT_EQ(before.Run(U({0x0E01})).out, "?");
    EXPECT_EQ(after.Run(U({0x0E01})).out, "k");
    // Switched on later through the request: the open already found the function.
    Conv later(m(), 0);
    EXPECT_EQ(later.Run(U({0x0E01})).out, "?");
    int one = 1;
    EXPECT_EQ(later.Ctl(CTL_SET_TRANSLITERATE, &one), 0);
    EXPECT_EQ(later.Run(U({0x0E01})).out, "k");
  }
  TranslitPath lib(m(), HK_TRANSLIT_FIXTURE_PATH);
  Conv a(m(), NON_ID_TRANSLITERATE);
  TranslitPath none(m(), kMissing);
  Conv b(m(), NON_ID_TRANSLITERATE);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.Run(U({0x20AC})).out, "EUR");
  EXPECT_EQ(b.Run(U({0x20AC})).out, "?");
}

INSTANTIATE_TEST_SUITE_P(Builds, Transliteration, ::testing::ValuesIn(EncodingTargets()), TargetName);

}  // namespace
}  // namespace hk
