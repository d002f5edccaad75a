// The library's own contract, called directly: what it declines, the shape
// of its answers, and (over every code point) that it answers only for
// characters the module lacks and only with characters the module has.
#include "glyphfold_util.h"

namespace hkglyph {
namespace {

constexpr uint32_t kSentinel = 0xDEADBEEF;

struct Call {
  int ret;
  size_t len;
  uint32_t result[9];  // one past the area, to see writes beyond it
};

Call call(const std::vector<uint32_t> &src, size_t src_len) {
  Call c{};
  c.len = kSentinel;
  for (uint32_t &v : c.result) v = kSentinel;
  c.ret = library()(c.result, &c.len, src.data(), src_len);
  return c;
}

TEST(GlyphfoldContract, Loads) { ASSERT_NE(library(), nullptr) << HK_GLYPHFOLD_PATH; }

TEST(GlyphfoldContract, DeclinesWithoutTouchingTheResult) {
  ASSERT_NE(library(), nullptr);
  const struct {
    const char *what;
    std::vector<uint32_t> src;
    size_t len;
  } cases[] = {
      {"ASCII", {'A'}, 4},
      {"a character the module has", {0x4E00}, 4},
      {"two code points, the first with an entry", {0x00A0, 0x0304}, 8},
      {"two code points of a composite", {0x00CA, 0x0304}, 8},
      {"an entry's code point given with a partial length", {0x00A0}, 2},
      {"an entry's code point given with length 0", {0x00A0}, 0},
      {"beyond the code space", {0x110000}, 4},
      {"the top of 32 bits", {0xFFFFFFFF}, 4},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.what);
    const Call c = call(tc.src, tc.len);
    EXPECT_EQ(c.ret, 0);
    EXPECT_EQ(c.len, kSentinel);
    for (uint32_t v : c.result) EXPECT_EQ(v, kSentinel);
  }
}

TEST(GlyphfoldContract, NullArgumentsDecline) {
  ASSERT_NE(library(), nullptr);
  uint32_t result[8], src = 0x00A0;
  size_t len = 0;
  EXPECT_EQ(library()(nullptr, &len, &src, 4), 0);
  EXPECT_EQ(library()(result, nullptr, &src, 4), 0);
  EXPECT_EQ(library()(result, &len, nullptr, 4), 0);
}

TEST(GlyphfoldContract, AnswersFitTheAreaEverywhere) {
  ASSERT_NE(library(), nullptr);
  size_t answers = 0, empty = 0;
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    const Call c = call({cp}, 4);
    if (c.ret == 0) {
      ASSERT_EQ(c.len, kSentinel) << std::hex << cp;
      continue;
    }
    ++answers;
    ASSERT_EQ(c.len % 4, 0u) << std::hex << cp;
    ASSERT_LE(c.len, 32u) << std::hex << cp;
    ASSERT_EQ(c.result[8], kSentinel) << std::hex << cp;
    if (c.len == 0) ++empty;
    for (size_t i = 0; i < c.len / 4; ++i) ASSERT_LT(c.result[i], 0x110000u) << std::hex << cp;
  }
  // Thousands of characters, a few hundred of them invisible ones.
  EXPECT_GT(answers, 8000u);
  EXPECT_GT(empty, 100u);
}

// Code points that must never get an answer, walked whole.
TEST(GlyphfoldContract, NeverAnswersForReservedCodePoints) {
  ASSERT_NE(library(), nullptr);
  const struct {
    const char *what;
    uint32_t first, last;
  } ranges[] = {
      {"C0 controls and ASCII", 0x0000, 0x007F},
      {"C1 controls", 0x0080, 0x009F},
      {"surrogates", 0xD800, 0xDFFF},
      {"private use", 0xE000, 0xF8FF},
      {"noncharacters", 0xFDD0, 0xFDEF},
      {"plane 15 and 16 private use", 0xF0000, 0x10FFFF},
  };
  for (const auto &r : ranges)
    for (uint32_t cp = r.first; cp <= r.last; ++cp) ASSERT_EQ(call({cp}, 4).ret, 0) << r.what << " " << std::hex << cp;
  for (uint32_t plane = 0; plane <= 0x10; ++plane)
    for (uint32_t low : {0xFFFEu, 0xFFFFu}) EXPECT_EQ(call({plane << 16 | low}, 4).ret, 0) << std::hex << low;
}

// Every answer, through the module: the character itself has no code, and
// every code point of the result has one (the module's own view of both).
TEST(GlyphfoldContract, AnswersOnlyForWhatTheModuleLacksWithWhatItHas) {
  ASSERT_NE(library(), nullptr);
  const Module &m = module(HK_TEST_MODULE_PATH);
  ASSERT_TRUE(m.error.empty()) << m.error;
  size_t checked = 0;
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    const Call c = call({cp}, 4);
    if (c.ret == 0) continue;
    const Result self = convert(m, U"A" + std::u32string(1, cp), 0);
    ASSERT_FALSE(self.failed) << std::hex << cp;
    // The UCS-4 reader drops U+FEFF anywhere; a reader that hands it over gets it removed (empty entry).
    if (cp == 0xFEFF) {
      EXPECT_EQ(c.len, 0u);
      continue;
    }
    ASSERT_EQ(self.nonid, 4u) << "U+" << std::hex << cp << " has a code but an entry too";
    const std::u32string res(c.result, c.result + c.len / 4);
    const Result r = convert(m, res, 0);
    ASSERT_FALSE(r.failed) << std::hex << cp;
    ASSERT_EQ(r.nonid, 0u) << "the result for U+" << std::hex << cp << " does not encode";
    ++checked;
  }
  EXPECT_GT(checked, 8000u);
}

}  // namespace
}  // namespace hkglyph
