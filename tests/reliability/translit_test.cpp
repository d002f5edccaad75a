// The transliteration library missing, without its symbol, and misbehaving:
// wrong result lengths, more than eight code points, answers the to-side
// cannot write. The module must fall back to "?" and never read or write
// outside the result area (ASan watches in the sanitizer run).
#include "module_api.h"

namespace hkrel {
namespace {

// Shared setup for the tests below. It opens the helper library itself to reach its counters;
// dlopen of an already loaded object returns that same object, so the counters read here are the
// ones a module's calls change.
class Translit : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_NE(mod().set_translit_path, nullptr) << "not a test build";
    lib_ = dlopen(HK_REL_TRANSLIT_LIB, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    calls_ = static_cast<int *>(dlsym(lib_, "hk_translit_calls"));
    last_len_ = static_cast<size_t *>(dlsym(lib_, "hk_translit_last_src_len"));
    ASSERT_TRUE(calls_ && last_len_);
  }
  // Runs even when an assertion in SetUp has failed, hence the two null checks. Passing null keeps
  // the path given to use() from reaching the next test.
  void TearDown() override {
    if (mod().set_translit_path) mod().set_translit_path(nullptr);
    if (lib_) dlclose(lib_);
  }
  void use(const char *path) { mod().set_translit_path(path); }
  int calls() const { return __atomic_load_n(calls_, __ATOMIC_RELAXED); }

  struct Out {
    size_t ret;
    int err;
    std::string out;
  };
  // Makes one iconv call from fresh copies of the input, so a test can repeat a text on the same
  // descriptor. Both heap arrays have the exact size asked for, which lets ASan catch an access
  // one byte past either end.
  Out convert(void *cd, const std::string &text, size_t room = 256) {
    std::unique_ptr<char[]> in(new char[text.size()]), ob(new char[room]);
    memcpy(in.get(), text.data(), text.size());
    char *ip = in.get(), *op = ob.get();
    size_t il = text.size(), ol = room;
    const size_t r = api().iconv(cd, &ip, &il, &op, &ol);
    // Saved before the string and the buffers' release can change errno; it is reported only when
    // the call returned -1.
    const int e = errno;
    return {r, r == static_cast<size_t>(-1) ? e : 0, std::string(ob.get(), room - ol)};
  }

  // Protected, since each TEST_P body is a subclass that reads it directly; calls_ stays private
  // behind calls().
  size_t *last_len_ = nullptr;

 private:
  void *lib_ = nullptr;
  int *calls_ = nullptr;
};

TEST_P(Translit, MissingLibraryOrSymbolGivesTheDefault) {
  for (const char *path : {"/nonexistent/iconv/glyphfold.so.1", HK_REL_TRANSLIT_NOSYM_LIB}) {
    SCOPED_TRACE(path);
    use(path);
    Conversion c(api(), NON_ID_TRANSLITERATE);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.state()->translit_fn, nullptr);
    int on = 1, got = 0;
    EXPECT_EQ(api().iconvctl(c.cd(), CTL_SET_TRANSLITERATE, &on), 0);
    EXPECT_EQ(api().iconvctl(c.cd(), CTL_GET_TRANSLITERATE, &got), 0);
    EXPECT_EQ(got, 1);
    const Out o = convert(c.cd(), ucs4({0x41, 0x20AC, 0x42}));
    // Three characters went in, yet the result is 4: the size in bytes of the one substituted
    // UCS-4 character.
    EXPECT_EQ(o.ret, 4u);
    EXPECT_EQ(o.out, "A?B");
  }
}

TEST_P(Translit, GoodAnswersAreWritten) {
  use(HK_REL_TRANSLIT_LIB);
  Conversion c(api(), NON_ID_TRANSLITERATE);
  ASSERT_TRUE(c.ok());
  ASSERT_NE(c.state()->translit_fn, nullptr);
  EXPECT_EQ(c.state()->translit_lib, nullptr) << "the state borrows the process-wide library";
  const struct {
    uint32_t cp;
    std::string out;
  } cases[] = {
      {0x20AC, "EUR"},
      {0x0E31, "ABCDEFGH"},
      {0x0E3B, "\x88\x62?"},  // a Big5 composite, and "?" for a private inc the table lacks
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.cp);
    const int before = calls();
    const Out o = convert(c.cd(), ucs4({k.cp}));
    EXPECT_EQ(o.ret, 4u);
    EXPECT_EQ(hex(o.out), hex(k.out));
    EXPECT_EQ(calls(), before + 1);
    // The source length is passed in bytes, so one code point is 4.
    EXPECT_EQ(*last_len_, 4u);
  }
}

TEST_P(Translit, MisbehavingAnswersFallBackToTheDefault) {
  use(HK_REL_TRANSLIT_LIB);
  Conversion c(api(), NON_ID_TRANSLITERATE);
  ASSERT_TRUE(c.ok());
  // Answer lengths are in bytes: eight code points are 32, so 36 is one too many, while 6 and 33
  // are not multiples of four. The A and B around each character show that conversion carries on
  // in place.
  const struct {
    uint32_t cp;
    const char *out;
    const char *what;
  } cases[] = {
      {0x0E32, "?", "length 36: more than eight code points"},
      {0x0E33, "?", "length 6"},
      {0x0E34, "?", "length SIZE_MAX"},
      {0x0E35, "?", "length 2^40"},
      {0x0E3A, "?", "length 33"},
      {0x0E38, "?", "a code point the to-side lacks"},
      {0x0E39, "?", "length left unset"},
      {0x0E37, "?", "declined"},
      {0x0E36, "", "empty answer: the character vanishes"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    const int before = calls();
    const Out o = convert(c.cd(), ucs4({0x41, k.cp, 0x42}));
    EXPECT_EQ(o.ret, 4u);
    EXPECT_EQ(o.out, std::string("A") + k.out + "B");
    EXPECT_EQ(calls(), before + 1);
  }
}

TEST_P(Translit, AskedOnlyWhenTransliterationIsThePolicy) {
  use(HK_REL_TRANSLIT_LIB);
  // In these cases the function must not be called, even with the transliterate flag set beside
  // discard or hex. The hex form writes one group per input byte: U+20AC is 00 00 20 AC, giving
  // four groups.
  const struct {
    int flags;
    const char *out;
  } cases[] = {
      {0, "?"},
      {NON_ID_DISCARD | NON_ID_TRANSLITERATE, ""},
      {NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE, "NI--00NI--00NI--20NI--AC"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.flags);
    Conversion c(api(), k.flags);
    ASSERT_TRUE(c.ok());
    const int before = calls();
    const Out o = convert(c.cd(), ucs4({0x20AC}));
    EXPECT_EQ(o.ret, 4u);
    EXPECT_EQ(o.out, k.out);
    EXPECT_EQ(calls(), before);
  }
  Conversion c(api(), 0);
  int on = 1;
  ASSERT_EQ(api().iconvctl(c.cd(), CTL_SET_TRANSLITERATE, &on), 0);
  EXPECT_EQ(convert(c.cd(), ucs4({0x20AC})).out, "EUR") << "switched on after the open";
}

TEST_P(Translit, PathChangeActsAtTheNextOpen) {
  use(HK_REL_TRANSLIT_LIB);
  Conversion a(api(), NON_ID_TRANSLITERATE);
  use("/nonexistent/iconv/glyphfold.so.1");
  Conversion b(api(), NON_ID_TRANSLITERATE);
  ASSERT_TRUE(a.ok() && b.ok());
  // Both conversions run after the path change, so EUR shows that the first descriptor keeps the
  // function found at its open.
  EXPECT_EQ(convert(a.cd(), ucs4({0x20AC})).out, "EUR");
  EXPECT_EQ(convert(b.cd(), ucs4({0x20AC})).out, "?");
}

TEST_P(Translit, AnswerThatDoesNotFitIsRetriedWhole) {
  use(HK_REL_TRANSLIT_LIB);
  Conversion c(api(), NON_ID_TRANSLITERATE);
  ASSERT_TRUE(c.ok());
  const std::string text = ucs4({0x41, 0x0E31});
  // The A takes one byte and the answer eight, so room 8 is still one short and 9 fits exactly.
  // The descriptor is reused throughout, so a failed call must leave nothing behind that alters
  // the next.
  for (size_t room = 1; room < 9; ++room) {
    SCOPED_TRACE(room);
    Out o = convert(c.cd(), text, room);
    EXPECT_EQ(o.ret, static_cast<size_t>(-1));
    EXPECT_EQ(o.err, E2BIG);
    EXPECT_EQ(o.out, "A") << "nothing of the answer is written";
  }
  EXPECT_EQ(convert(c.cd(), text, 9).out, "AABCDEFGH");
}

INSTANTIATE_TEST_SUITE_P(Builds, Translit, testing::Values(FAST, GENERIC), build_name);

}  // namespace
}  // namespace hkrel
