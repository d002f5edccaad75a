// The encoders' fast run under transliteration, against the generic engine
// over the same state: every code point through the real library, the test
// library's odd answers in every output room, and what a listening pair hears.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/UCS-4BE%BIG5-HKSCS2008.h"
#include "modules/UTF-8%BIG5-HKSCS2008.h"
#include "support/text.h"

extern "C" {
void hk_test_set_translit_path(const char *path);
}

namespace {

constexpr size_t kErr = static_cast<size_t>(-1);

struct Out {
  size_t r;
  int err;
  size_t consumed;
  size_t nonid;
  std::string bytes;
  bool operator==(const Out &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Out &o) {
  os << "r=" << static_cast<long long>(o.r) << " err=" << o.err << " consumed=" << o.consumed << " nonid=" << o.nonid
     << " bytes=";
  for (unsigned char c : o.bytes) os << std::hex << static_cast<int>(c) << ' ';
  return os << std::dec;
}

// Points the modules' lookup at a library for the opens of one scope.
struct TranslitPath {
  explicit TranslitPath(const char *path) { hk_test_set_translit_path(path); }
  ~TranslitPath() { hk_test_set_translit_path(nullptr); }
};

// One call with `room` bytes of output, through the pair's engine (with the
// policy Pair) or the generic one.
template <class Binding, class Pair = Binding>
Out Convert(const std::string &in, int flags, bool generic, size_t room) {
  using M = pair::Module<Binding>;
  auto *st = static_cast<iconv_state *>(M::open());
  EXPECT_NE(st->translit_fn, nullptr);
  st->flags = flags;
  std::string buf(room, '\0');
  char *ip = const_cast<char *>(in.data()), *op = buf.data();
  size_t il = in.size(), ol = buf.size();
  Out o{};
  errno = 0;
  o.r = generic ? _generic_iconv(st, &ip, &il, &op, &ol)
                : engine::Engine<typename Binding::From, typename Binding::To, Pair>::iconv(st, &ip, &il, &op, &ol);
  o.err = o.r == kErr ? errno : 0;
  o.consumed = in.size() - il;
  o.nonid = st->nonid_count;
  o.bytes.assign(buf.data(), buf.size() - ol);
  _icv_close(st);
  return o;
}

std::string Utf8(uint32_t c) { return hk::Utf8Of(c); }
std::string Be32(uint32_t c) { return hk::Ucs4beOf(c); }

std::string Utf8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) s += Utf8(c);
  return s;
}

std::string Be32(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) s += Be32(c);
  return s;
}

// Every code point between ASCII, so that the fast run meets it, with the
// library's real answers.
TEST(FastTransliteration, EveryCodePointAsTheGenericEngine) {
  TranslitPath lib(HK_GLYPHFOLD_PATH);
  int differ = 0, answered = 0;
  for (uint32_t cp = 0; cp <= 0x10FFFF && differ < 5; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string u8 = "ab" + Utf8(cp) + "cd", u4 = Be32({'a', cp, 'c'});
    const Out f8 = Convert<pairs::Utf8ToBig5Hk>(u8, NON_ID_TRANSLITERATE, false, 64),
              g8 = Convert<pairs::Utf8ToBig5Hk>(u8, NON_ID_TRANSLITERATE, true, 64);
    const Out f4 = Convert<pairs::Ucs4BeToBig5Hk>(u4, NON_ID_TRANSLITERATE, false, 64),
              g4 = Convert<pairs::Ucs4BeToBig5Hk>(u4, NON_ID_TRANSLITERATE, true, 64);
    if (f8 != g8 || f4 != g4) {
      ++differ;
      ADD_FAILURE() << std::hex << "U+" << cp << std::dec << " utf8 fast " << f8 << " generic " << g8 << " / ucs4 fast "
                    << f4 << " generic " << g4;
    }
    if (f4.nonid != 0 && f4.bytes != "a?c") ++answered;
  }
  // The walk meant something only if the library answered often.
  EXPECT_GT(answered, 5000);
}

// The test library's answers (see tests/support/translit_lib.cpp) and what
// they write into Big5.
struct Answer {
  const char *name;
  uint32_t cp;
  std::string big5;
};
const Answer kAnswers[] = {
    {"three letters", 0x20AC, "EUR"},
    {"an empty result", 0x2603, ""},
    {"one letter", 0x0E01, "k"},
    {"the most a result holds", 0x0E02, "abcdefgh"},
    {"a two-byte character", 0x0E07, "x\xA4\x40"},
    {"a result the table lacks", 0x0E03, "?"},
    {"one code point in the middle lacking", 0x0E06, "?"},
    {"a length past the result area", 0x0E04, "?"},
    {"a length of a part of a code point", 0x0E05, "?"},
    {"a length left unset", 0x0E39, "?"},
    {"a decline", 0x0E37, "?"},
    {"private incs", 0x0E3B, "\x88\x62?"},
};

// Lacking characters next to each other, between ASCII and two-byte codes, in
// every output room: the fast run checks the room a transliteration needs and
// stops where the full step stops.
TEST(FastTransliteration, AnswersInEveryRoomAsTheGenericEngine) {
  TranslitPath lib(HK_TRANSLIT_FIXTURE_PATH);
  const int flag_sets[] = {NON_ID_TRANSLITERATE, NON_ID_TRANSLITERATE | ILLEGAL_DISCARD,
                           NON_ID_TRANSLITERATE | NON_ID_DISCARD, NON_ID_TRANSLITERATE | NON_ID_REPLACE_HEX};
  for (const Answer &a : kAnswers) {
    SCOPED_TRACE(a.name);
    const std::initializer_list<uint32_t> text = {'x', a.cp, 0x4E00, a.cp, a.cp, 'y', 0x4E00, a.cp};
    const std::string want = "x" + a.big5 + "\xA4\x40" + a.big5 + a.big5 + "y\xA4\x40" + a.big5;
    const std::string u8 = Utf8(text), u4 = Be32(text);
    const size_t lacking_u8 = 4 * Utf8(a.cp).size();
    const Out whole8 = Convert<pairs::Utf8ToBig5Hk>(u8, NON_ID_TRANSLITERATE, false, 256);
    const Out whole4 = Convert<pairs::Ucs4BeToBig5Hk>(u4, NON_ID_TRANSLITERATE, false, 256);
    EXPECT_EQ(whole8, (Out{lacking_u8, 0, u8.size(), lacking_u8, want}));
    EXPECT_EQ(whole4, (Out{16, 0, u4.size(), 16, want}));
    for (int flags : flag_sets)
      for (size_t room = 1; room <= want.size() + 1; ++room) {
        SCOPED_TRACE(testing::Message() << "flags " << flags << " room " << room);
        EXPECT_EQ(Convert<pairs::Utf8ToBig5Hk>(u8, flags, false, room),
                  Convert<pairs::Utf8ToBig5Hk>(u8, flags, true, room));
        EXPECT_EQ(Convert<pairs::Ucs4BeToBig5Hk>(u4, flags, false, room),
                  Convert<pairs::Ucs4BeToBig5Hk>(u4, flags, true, room));
      }
  }
}

std::vector<engine::Event> g_heard;

template <class Binding>
struct Listening : Binding {
  static void note(iconv_state *, engine::Event e) { g_heard.push_back(e); }
};

// A long text in which every twentieth character is transliterated: one
// event and its bytes counted once per character, in one call.
TEST(FastTransliteration, EachCharacterHeardAndCountedOnce) {
  TranslitPath lib(HK_TRANSLIT_FIXTURE_PATH);
  const Answer *const lacking[] = {&kAnswers[0], &kAnswers[3], &kAnswers[1], &kAnswers[10], &kAnswers[4]};
  std::vector<uint32_t> text;
  std::string want;
  size_t u8_nonid = 0;
  for (int i = 0; i < 400; ++i) {
    const Answer *a = i % 20 == 19 ? lacking[i / 20 % 5] : nullptr;
    const uint32_t cp = a ? a->cp : i % 2 ? 0x4E00 : 'q';
    text.push_back(cp);
    if (a) {
      want += a->big5;
      u8_nonid += Utf8(cp).size();
    } else {
      want += cp == 'q' ? "q" : "\xA4\x40";
    }
  }
  std::string u8, u4;
  for (uint32_t cp : text) u8 += Utf8(cp), u4 += Be32(cp);
  g_heard.clear();
  EXPECT_EQ((Convert<pairs::Utf8ToBig5Hk, Listening<pairs::Utf8ToBig5Hk>>(u8, NON_ID_TRANSLITERATE, false, 4096)),
            (Out{u8_nonid, 0, u8.size(), u8_nonid, want}));
  EXPECT_EQ(g_heard, std::vector<engine::Event>(20, engine::Event::non_identical));
  g_heard.clear();
  EXPECT_EQ((Convert<pairs::Ucs4BeToBig5Hk, Listening<pairs::Ucs4BeToBig5Hk>>(u4, NON_ID_TRANSLITERATE, false, 4096)),
            (Out{80, 0, u4.size(), 80, want}));
  EXPECT_EQ(g_heard, std::vector<engine::Event>(20, engine::Event::non_identical));
  g_heard.clear();
}

}  // namespace
