// The library as the module uses it: NON_ID_TRANSLITERATE on a test build of
// the module (fast path and generic engine), pointed at the built library.
// Each case gives the input and the text the module must write for it,
// compared as the Big5 bytes of that text.
#include "glyphfold_util.h"

namespace hkglyph {
namespace {

// Expected text goes through the same module with no flags, so the cases need no second encoder:
// folded() turns the input into bytes with transliteration, plain() turns the written answer into
// bytes without it, and the two must be equal.
class Glyphfold : public testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    m_ = &module(GetParam());
    // A fatal failure in SetUp makes gtest skip the test body, so no case runs on a module that
    // did not load.
    ASSERT_TRUE(m_->error.empty()) << GetParam() << ": " << m_->error;
  }
  // What the module writes for text under transliteration.
  std::string folded(const std::u32string &text) {
    const Result r = convert(*m_, text, NON_ID_TRANSLITERATE);
    EXPECT_FALSE(r.failed);
    return r.out;
  }
  // The Big5 bytes of text that must encode as it is.
  std::string plain(const std::u32string &text) {
    const Result r = convert(*m_, text, 0);
    EXPECT_FALSE(r.failed);
    // With flags 0 a character that has no code is written as "?" and counted. Without this check
    // a wrong expectation would turn into "?" and could match an input that was not folded at all.
    EXPECT_EQ(r.nonid, 0u) << "the expectation itself does not encode";
    return r.out;
  }

  struct Case {
    char32_t in;
    std::u32string out;
    const char *why;
  };
  void check(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.why);
      // The input is one character, so a failure points at one mapping, while the answer may be
      // longer: U+00BE gives the four bytes of " 3/4".
      EXPECT_EQ(folded(std::u32string(1, c.in)), plain(c.out)) << "U+" << std::hex << uint32_t(c.in);
    }
  }

 private:
  const Module *m_ = nullptr;
};

TEST_P(Glyphfold, SameBytesInOtherBig5Tables) {
  check({
      {U'\u2215', U"\uFF0F", "division slash: other tables' A241 is our fullwidth solidus"},
      {U'\u2027', U"\u2022", "hyphenation point: our bullet"},
      {U'\uFF5E', U"\u223C", "fullwidth tilde: our tilde operator"},
      {U'\uFFE0', U"\u00A2", "fullwidth cent"},
  });
}

TEST_P(Glyphfold, CompatibilityForms) {
  check({
      {U'\u00A0', U" ", "no-break space"},
      {U'\u202F', U" ", "narrow no-break space"},
      {U'\u2009', U" ", "thin space"},
      {U'\uF997', U"\u806F", "compatibility ideograph"},
      {U'\u00BE', U" 3/4", "fraction with a leading space"},
      {U'\u00BD', U" 1/2", "one half"},
      {U'\u2122', U"TM", "trade mark"},
      {U'\u212A', U"K", "Kelvin sign"},
      {U'\u2120', U"SM", "service mark"},
      {U'\u2473', U"20", "circled twenty"},
      {U'\uFB01', U"fi", "ligature"},
      {U'\uFF76', U"\u30AB", "halfwidth katakana"},
      {U'\U0001D400', U"A", "mathematical bold"},
  });
}

// Shows what the leading space of a fraction is for: without it, 7 followed by U+00BE would read
// as 73/4.
TEST_P(Glyphfold, FractionsKeepNumbersApart) { EXPECT_EQ(folded(U"#7\u00BE"), plain(U"#7 3/4")); }

// The target must be a form that has a code, so several inputs may share one: U+4E3A and U+7232
// both end at U+70BA.
TEST_P(Glyphfold, SimplifiedAndVariantHanToTraditional) {
  check({
      {U'\u6570', U"\u6578", "数 to 數"},
      {U'\u8FD9', U"\u9019", "这 to 這"},
      {U'\u4E3A', U"\u70BA", "为 to 為 (Taiwan form)"},
      {U'\u65F6', U"\u6642", "时 to 時"},
      {U'\u9009', U"\u9078", "选 to 選"},
      {U'\u7232', U"\u70BA", "爲 to its Taiwan form 為"},
      {U'\u50DE', U"\u507D", "僞 to 偽"},
      {U'\u53C4', U"\u53C1", "叄 to the Hong Kong form 叁, which encodes"},
      {U'\u5451', U"\u541E", "呑: the one encodable variant 吞"},
  });
}

TEST_P(Glyphfold, JapaneseFormsToTraditional) {
  check({
      {U'\u9854', U"\u984F", "顔 to 顏"},
      {U'\u5DFB', U"\u5377", "巻 to 卷"},
      {U'\u5897', U"\u589E", "増 to 增"},
      {U'\u6BBB', U"\u6BBC", "殻 to 殼, not the Simplified 壳 a Unihan variant gives"},
      {U'\u6E7F', U"\u6FD5", "湿, Simplified as well as Japanese: read as Chinese, 濕 (the Japanese table says 溼)"},
      {U'\u5968', U"\u734E", "奨: its traditional form 奬 has no code, the one encodable variant 獎 does"},
      {U'\U0002F95B', U"\u7A69", "compatibility ideograph of the Japanese 穏, folded once more to 穩"},
  });
}

TEST_P(Glyphfold, DecimalDigitsOfEveryScript) {
  check({
      {U'\u0663', U"3", "Arabic-Indic three"},
      {U'\u06F4', U"4", "extended Arabic-Indic four"},
      {U'\u0967', U"1", "Devanagari one"},
      {U'\u0E57', U"7", "Thai seven"},
      {U'\u1040', U"0", "Myanmar zero"},
      {U'\U00011066', U"0", "Brahmi zero, outside the BMP"},
  });
  // A number keeps its digits in order; the superscript beside it stays an exponent.
  EXPECT_EQ(folded(U"\u0662\u0660\u0662\u0666 R\u00B2"), "2026 R?");
}

TEST_P(Glyphfold, SimplifiedTextComesOutPerCharacter) {
  // 软件 (software) becomes 軟件, not the Taiwan word 軟體; in 数据库 the 据, which
  // Big5-HKSCS-2008 has, stays as it is: 數据庫, not 數據庫 or 資料庫.
  EXPECT_EQ(folded(U"\u8F6F\u4EF6"), plain(U"\u8EDF\u4EF6"));
  // plain() fails on a character without a code, so this line also proves the reason 据 stays: it
  // encodes, and only 数 and 库 change.
  EXPECT_EQ(folded(U"\u6570\u636E\u5E93"), plain(U"\u6578\u636E\u5EAB"));
}

TEST_P(Glyphfold, LatinLetters) {
  check({
      {U'\u00E7', U"c", "c cedilla"},
      {U'\u00E3', U"a", "a tilde"},
      {U'\u010D', U"c", "c caron"},
      {U'\u00DF', U"ss", "sharp s"},
      {U'\u00E6', U"ae", "ae"},
      {U'\u01C6', U"dz", "dz caron: its compatibility form, folded once more"},
      {U'\u1EA5', U"a", "a circumflex acute: the base letter, as neither a circumflex form encodes"},
      {U'\u03AC', U"\u03B1", "Greek alpha with tonos: the Greek letter, not romanised"},
  });
}

TEST_P(Glyphfold, PunctuationAndArrows) {
  check({
      {U'\u00AB', U"<<", "guillemet"},
      {U'\u00BB', U">>", "guillemet"},
      {U'\u00A9', U"(C)", "copyright, not c"},
      {U'\u2039', U"<", "single guillemet"},
      {U'\u2194', U"<->", "left right arrow"},
      {U'\u2212', U"-", "minus sign"},
      {U'\u25B8', U"\u2192", "menu path triangle"},
      {U'\u2236', U"\uFF1A", "ratio used as a colon"},
      {U'\u2264', U"\u2266", "less-than or equal to"},
      {U'\u22EF', U"\u2026", "midline ellipsis"},
      {U'\u20AC', U"EUR", "euro sign"},
  });
}

TEST_P(Glyphfold, InvisibleCharactersVanish) {
  for (char32_t c : {U'\u200B', U'\u200C', U'\u200D', U'\u00AD', U'\u200E', U'\u200F', U'\u2060', U'\uFE0F'}) {
    SCOPED_TRACE(uint32_t(c));
    // An empty answer must differ from no answer, which would give "a?b". The letters on both
    // sides show that nothing around the character is lost. ASCII has the same bytes in Big5, so
    // plain() is not needed.
    EXPECT_EQ(folded(std::u32string(U"a") + c + U"b"), "ab");
  }
}

TEST_P(Glyphfold, NeverList) {
  const struct {
    char32_t in;
    const char *why;
  } cases[] = {
      {U'\uE000', "private use"},
      {U'\U000F0000', "plane 15 private use"},
      {U'\u0378', "unassigned"},
      {U'\u0085', "control"},
      {U'\uFDD0', "noncharacter"},
      {U'\u05D0', "Hebrew letter: not romanised"},
      {U'\u1369', "Ethiopic digit one: not a decimal digit (the script has no zero)"},
      {U'\u0BF0', "Tamil number ten"},
      {U'\u0E01', "Thai letter"},
      {U'\u0453', "Cyrillic gje: a letter of its own, not the plain ghe"},
      {U'\u2020', "dagger: not +"},
      {U'\u2021', "double dagger"},
      {U'\u2318', "place of interest sign"},
      {U'\u2118', "script capital P: a function symbol, not the letter P"},
      {U'\u00B2', "superscript two: R² is not R2"},
      {U'\u2082', "subscript two"},
      {U'\u5E77', "幷: several candidates and no source prefers one"},
      {U'\u9666', "陦, a Japanese form whose traditional form 隯 has no code"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    // A character without an answer ends as the module's "?", and the R before it must survive.
    // For U+00B2 the result "R?" shows that something is missing, where "R2" would read as a
    // different name.
    EXPECT_EQ(folded(U"R" + std::u32string(1, c.in)), "R?") << std::hex << uint32_t(c.in);
  }
}

TEST_P(Glyphfold, CharactersThatEncodeAreLeftAlone) {
  // Encodable text around and between transliterated characters is written as it is.
  const std::u32string text = U"\u4E00\u00A0\u00CA\u0304x\u6570\u00EA";
  // Ê can begin a composite with U+0304, so its output depends on the next character; here the
  // pair comes right after a folded no-break space. The closing ê could begin one too but has
  // nothing after it, so it must still come out at the end of the text.
  EXPECT_EQ(folded(text), plain(U"\u4E00 \u00CA\u0304x\u6578\u00EA"));
}

INSTANTIATE_TEST_SUITE_P(Builds, Glyphfold, testing::Values(HK_TEST_MODULE_PATH, HK_TEST_GENERIC_MODULE_PATH),
                         [](const testing::TestParamInfo<const char *> &i) {
                           // The index follows the order in testing::Values, so the two must
                           // change together. The paths cannot serve as names, since gtest allows
                           // no slashes or dots there.
                           return std::string(i.index == 0 ? "fast" : "generic");
                         });

// The UTF-8 pair hands over what its reader decodes, U+FEFF inside the text
// included, and writes the same results.
TEST(GlyphfoldUtf8, SameResultsFromUtf8) {
  const Module &utf8 = module(HK_GLYPHFOLD_UTF8_MODULE);
  ASSERT_TRUE(utf8.error.empty()) << utf8.error;
  const Module &ucs4 = module(HK_TEST_MODULE_PATH);
  ASSERT_TRUE(ucs4.error.empty()) << ucs4.error;
  // Piece by piece: U+6570 folds to U+6578, x and y stay, the no-break space becomes a space,
  // U+FEFF and U+200B vanish, U+00BE becomes " 3/4" and the dagger, which has no answer, becomes
  // "?".
  const Result r = convert_bytes(utf8, "\u6570x\u00A0\uFEFFy\u00BE\u2020\u200B", NON_ID_TRANSLITERATE);
  ASSERT_FALSE(r.failed);
  // The expected side is already folded and is encoded with flags 0, so its "?" is a literal
  // character.
  EXPECT_EQ(r.out, convert(ucs4, U"\u6578x y 3/4?", 0).out);
}

}  // namespace
}  // namespace hkglyph
