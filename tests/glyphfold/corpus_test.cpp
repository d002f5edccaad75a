// Real text (lines of Debian packages' Chinese documentation and message
// catalogues that hold characters Big5-HKSCS-2008 lacks; see corpus/SOURCES.txt)
// through the module under transliteration: the "?" left must not grow.
#include "glyphfold_util.h"

#include <algorithm>

namespace hkglyph {
namespace {

struct Fixture {
  const char *file;
  size_t lacking;   // characters without a code, as the module counts them
  size_t max_left;  // "?" that transliteration may leave (glibc's //TRANSLIT in the comment)
  bool simplified;  // Simplified text: at least 99.9% of what has no code must become encodable
};

// glibc 2.36 iconv -f UTF-8 -t BIG5-HKSCS//TRANSLIT leaves 317, 15 and 5372 "?" on these.
const Fixture kFixtures[] = {
    {"zh_TW-doc.txt", 539, 6, false},        // 幷 six times
    {"zh_TW-zh_HK-msg.txt", 235, 4, false},  // ↶, ↷ twice, 彞
    {"zh_CN.txt", 5395, 0, true},
};

size_t count_q(const std::string &s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '?')); }

TEST(GlyphfoldCorpus, QuestionMarksDoNotGrow) {
  const Module &m = module(HK_TEST_MODULE_PATH);
  ASSERT_TRUE(m.error.empty()) << m.error;
  for (const Fixture &f : kFixtures) {
    SCOPED_TRACE(f.file);
    const std::string utf8 = read_file(std::string(HK_SOURCE_DIR "/tests/glyphfold/corpus/") + f.file);
    ASSERT_FALSE(utf8.empty());
    const std::u32string text = from_utf8(utf8);
    const size_t literal = static_cast<size_t>(std::count(text.begin(), text.end(), U'?'));

    const Result plain = convert(m, text, 0);
    ASSERT_FALSE(plain.failed);
    EXPECT_EQ(plain.nonid / 4, f.lacking) << "the fixture changed";
    EXPECT_EQ(count_q(plain.out) - literal, f.lacking);

    const Result folded = convert(m, text, NON_ID_TRANSLITERATE);
    ASSERT_FALSE(folded.failed);
    EXPECT_EQ(folded.nonid, plain.nonid) << "transliterated characters still count as non-identical";
    const size_t left = count_q(folded.out) - literal;
    EXPECT_LE(left, f.max_left);
    if (f.simplified) {
      EXPECT_GE((f.lacking - left) * 1000, f.lacking * 999);
    }
  }
}

}  // namespace
}  // namespace hkglyph
