// The lossless round trip: text with illegal input and characters that
// Big5-HKSCS-2008 lacks, converted to Big5-HKSCS-2008 with both hex
// replacements and back with both hex restores, gives the original bytes
// exactly; from UTF-8 and from UCS-4BE. Over generated text (a seeded
// generator) and over real text with such material spliced in.
//
// What the round trip cannot give back, and the inputs therefore leave out:
// text that already reads as an IL--/NI-- string (it is restored too); the
// private-use points of the four composites (they come back as letter and
// mark); a leading
// UTF-8 byte-order mark (dropped) and, in UCS-4, every byte-order mark (the
// UCS-4 reader drops them); an incomplete last character.
//
// gtk30_zh_HK.txt: the translated strings holding CJK characters of
// /usr/share/locale/zh_HK/LC_MESSAGES/gtk30.mo, Debian package
// libgtk-3-common 3.24.38-2~deb12u3 (GTK's zh_HK translation, LGPL-2.1+),
// extracted with msgunfmt; 952 strings, 19,480 bytes.
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

constexpr int kHex = ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX;
constexpr int kRestore = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;

// One call over all of `in`, then the flush; the output, or a failure.
std::string ConvertAll(const Module &m, int flags, const std::string &in, size_t *result) {
  void *cd = m.open_attr(flags, nullptr);
  EXPECT_NE(cd, kFailed);
  std::string inbuf = in, out(in.size() * 8 + 64, '\0');
  char *ip = inbuf.data(), *op = out.data();
  size_t il = inbuf.size(), ol = out.size();
  *result = m.iconv(cd, &ip, &il, &op, &ol);
  EXPECT_NE(*result, kErr) << "errno " << errno << " at byte " << in.size() - il;
  EXPECT_EQ(m.iconv(cd, nullptr, nullptr, &op, &ol), 0u);
  m.close(cd);
  out.resize(out.size() - ol);
  return out;
}

class Lossless : public ::testing::TestWithParam<Build> {
 protected:
  // Converts there and back; expects the original, and that the Big5 text
  // between holds the hex strings the test means to exercise.
  struct Seen {
    bool illegal, nonid;
  };
  void RoundTrip(const Way &w, const std::string &original, const Seen *expect) {
    const Module &there = LoadModule(w.encoder, GetParam()), &back = LoadModule(w.decoder, GetParam());
    ASSERT_TRUE(there.error.empty() && back.error.empty()) << there.error << back.error;
    size_t r1 = 0, r2 = 0;
    const std::string big5 = ConvertAll(there, kHex, original, &r1);
    const std::string again = ConvertAll(back, kRestore, big5, &r2);
    const Seen seen{big5.find("IL--") != std::string::npos, big5.find("NI--") != std::string::npos};
    if (expect != nullptr) {
      EXPECT_EQ(seen.illegal, expect->illegal);
      EXPECT_EQ(seen.nonid, expect->nonid);
    }
    illegal_texts_ += seen.illegal;
    nonid_texts_ += seen.nonid;
    EXPECT_EQ(r2, 0u) << "nothing is non-identical on the way back";
    if (again != original) {
      size_t at = 0;
      while (at < again.size() && at < original.size() && again[at] == original[at]) ++at;
      ++differing_;
      if (differing_ <= 5)
        ADD_FAILURE() << "differs at byte " << at << " of " << original.size() << ": original "
                      << Show(original.substr(at > 8 ? at - 8 : 0, 24)) << ", back "
                      << Show(again.substr(at > 8 ? at - 8 : 0, 24));
    }
  }
  int illegal_texts_ = 0, nonid_texts_ = 0, differing_ = 0;
};

// Material for generated text, by kind.
std::string Token(std::mt19937 &rng, Enc enc, const std::vector<uint32_t> &mapped, bool first) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto cps = [enc](std::initializer_list<uint32_t> v) { return Encode(enc, v); };
  // No '-', 'I', 'L' or 'N': no IL--/NI-- string can form.
  static const char kAscii[] = "abcdefghjkmopqrstuvwxyz ABCDEFGH0123456789,.:;\n";
  static const char *kBadUtf8[] = {"\xFF",
                                   "\xFE",
                                   "\xC0\x80",
                                   "\xC1\xBF",
                                   "\xE0\x80\xAF",
                                   "\xED\xA0\x80",
                                   "\xF4\x90\x80\x80",
                                   "\xF8\x88\x80\x80\x80",
                                   "\xFC\x84\x80\x80\x80\x80",
                                   "\x80",
                                   "\xBF\xBF",
                                   "\xE4\xB8",
                                   "\xF0\x9F\x98",
                                   "\xC2"};
  static const uint32_t kBadUcs4[] = {0xD800, 0xDFFF, 0xFFFE, 0xFFFF, 0x80000000, 0xFFFF0002, 0xFFFFFFFF};
  static const uint32_t kLacking[] = {0x0E01, 0x20AC, 0x1F600, 0x10FFFF, 0x0304, 0x030C, 0x0080, 0xE000, 0xE0041};
  switch (pick(10)) {
    case 0:
    case 1: return Encode(enc, std::vector<uint32_t>(1 + pick(6), kAscii[pick(sizeof kAscii - 1)]));
    case 2:
    case 3:
    case 4: return cps({mapped[pick(mapped.size())]});
    case 5:
      // An illegal character; in UTF-8 a cut prefix is kept from the end by the ASCII after it.
      return enc == Enc::Utf8 ? std::string(kBadUtf8[pick(std::size(kBadUtf8))]) + "z"
                              : cps({kBadUcs4[pick(std::size(kBadUcs4))]});
    case 6: return cps({kLacking[pick(std::size(kLacking))]});
    case 7: return cps({pick(2) ? 0xCAu : 0xEAu, pick(2) ? 0x304u : 0x30Cu});
    case 8: return cps({pick(2) ? 0xCAu : 0xEAu});
    default:
      if (enc == Enc::Utf8 && !first) return cps({0xFEFF});  // U+FEFF inside UTF-8 text is a character
      return cps({0});
  }
}

TEST_P(Lossless, GeneratedText) {
  // Every code point the table maps, but the four composites' private-use
  // points.
  const Module &any = LoadModule(HK_MODULE_NAME, GetParam());
  const code_pair *tab = Symbol<const code_pair>(any, "unicode_big5hk2008_tab");
  ASSERT_NE(tab, nullptr);
  std::vector<uint32_t> mapped;
  for (int i = 0; i < 18470; ++i) {
    const uint32_t cp = tab[i].key;
    if (cp != 0xF325 && cp != 0xF327 && cp != 0xF344 && cp != 0xF346) mapped.push_back(cp);
  }
  for (const Way &w : kWays) {
    if (!HasPair(w.encoder) || !HasPair(w.decoder)) continue;
    SCOPED_TRACE(w.encoder);
    std::mt19937 rng(0x10551E55u);
    for (int n = 0; n < 300; ++n) {
      SCOPED_TRACE(n);
      std::string text;
      const int tokens = 1 + static_cast<int>(rng() % 60);
      for (int t = 0; t < tokens; ++t) text += Token(rng, w.unicode, mapped, text.empty());
      // Not every kind is in every short text; what the Big5 side holds is counted.
      RoundTrip(w, text, nullptr);
    }
  }
  EXPECT_EQ(differing_, 0);
  // Most texts hold both kinds of hex string.
  EXPECT_GT(illegal_texts_, 400);
  EXPECT_GT(nonid_texts_, 400);
}

std::string ReadFixture() {
  std::ifstream f(std::string(HK_SOURCE_DIR) + "/tests/lossless/gtk30_zh_HK.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_P(Lossless, RealText) {
  const std::string fixture = ReadFixture();
  ASSERT_GT(fixture.size(), 10000u);
  const std::vector<uint32_t> cps = DecodeUtf8(fixture);
  {
    SCOPED_TRACE("as it is");
    const Seen none{false, false};
    RoundTrip(kUtf8Way, fixture, &none);
  }
  // Every 97th character gets an illegal sequence or a lacking character
  // spliced in after it, taking turns.
  static const char *kBadUtf8[] = {"\xFF", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE4\xB8"};
  static const uint32_t kBadUcs4[] = {0xD800, 0xFFFE, 0x80000000, 0xFFFFFFFF};
  static const uint32_t kLacking[] = {0x0E01, 0x20AC, 0x1F600, 0x0304, 0xFEFF};
  std::string utf8, ucs4;
  for (size_t i = 0; i < cps.size(); ++i) {
    utf8 += Utf8({cps[i]});
    AppendUcs4be(ucs4, cps[i]);
    if (i % 97 != 96) continue;
    const size_t turn = i / 97;
    if (turn % 2 == 0) {
      utf8 += kBadUtf8[turn / 2 % std::size(kBadUtf8)];
      AppendUcs4be(ucs4, kBadUcs4[turn / 2 % std::size(kBadUcs4)]);
    } else {
      const uint32_t lacking = kLacking[turn / 2 % std::size(kLacking)];
      utf8 += Utf8({lacking});
      if (lacking != 0xFEFF) AppendUcs4be(ucs4, lacking);
    }
  }
  {
    SCOPED_TRACE("UTF-8 with illegal and lacking characters");
    const Seen both{true, true};
    RoundTrip(kUtf8Way, utf8, &both);
  }
  {
    SCOPED_TRACE("UCS-4BE with illegal and lacking characters");
    const Seen both{true, true};
    RoundTrip(kUcs4Way, ucs4, &both);
  }
}

// What the round trip does not give back, as the comment at the top says.
TEST_P(Lossless, ListedExceptions) {
  const Way &w = kUtf8Way;
  const Module &there = LoadModule(w.encoder, GetParam()), &back = LoadModule(w.decoder, GetParam());
  ASSERT_TRUE(there.error.empty() && back.error.empty());
  size_t r = 0;
  struct Case {
    const char *name;
    std::string in;
    std::string back;
  } cases[] = {
      {"a leading byte-order mark is dropped", H("EF BB BF") + "a", "a"},
      {"text that reads as a hex string is restored", "IL--41NI--42", "AB"},
      {"the private-use point of a composite comes back as letter and mark", Utf8({0xF325}), Utf8({0xCA, 0x304})},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string big5 = ConvertAll(there, kHex, k.in, &r);
    EXPECT_EQ(Show(ConvertAll(back, kRestore, big5, &r)), Show(k.back));
  }
  // U+FFFD is written as 0xA15A, and 0xA15A reads back as U+FFFD.
  const std::string big5 = ConvertAll(there, kHex, Utf8({'a', 0xFFFD}), &r);
  EXPECT_EQ(Show(big5), Show("a" + H("A1 5A")));
  EXPECT_EQ(Show(ConvertAll(back, kRestore, big5, &r)), Show(Utf8({'a', 0xFFFD})));
}

INSTANTIATE_TEST_SUITE_P(Builds, Lossless, ::testing::Values(Build::Production, Build::Generic),
                         [](const ::testing::TestParamInfo<Build> &i) { return std::string(BuildName(i.param)); });

}  // namespace
}  // namespace hk
