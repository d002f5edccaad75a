// The plain runs' vector forms against their scalar forms: the same bytes
// read and written for every input, whatever stops the run and wherever a
// block edge falls. Every form the processor runs is tested, and named.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "simd/ascii.h"
#include "simd/avx512.h"
#include "simd/runs.h"
#include "simd/scalar.h"

namespace {

using simd::Form;
using simd::Progress;
using Bytes = std::vector<unsigned char>;

enum class Dir { big5_utf32be, big5_utf32, big5_utf8, utf8_big5, ucs4be_big5, ucs4_big5 };

Progress run_scalar(Dir d, const Bytes &in, unsigned char *out, size_t room, bool nul) {
  switch (d) {
    case Dir::big5_utf32be: return simd::scalar::big5_to_utf32<true>(in.data(), in.size(), out, room, nul);
    case Dir::big5_utf32: return simd::scalar::big5_to_utf32<false>(in.data(), in.size(), out, room, nul);
    case Dir::big5_utf8: return simd::scalar::big5_to_utf8(in.data(), in.size(), out, room, nul);
    case Dir::utf8_big5: return simd::scalar::utf8_to_big5(in.data(), in.size(), out, room, nul);
    case Dir::ucs4be_big5: return simd::scalar::ucs4_to_big5<true>(in.data(), in.size(), out, room, nul);
    case Dir::ucs4_big5: return simd::scalar::ucs4_to_big5<false>(in.data(), in.size(), out, room, nul);
  }
  return {};
}

// Through the dispatch, as the modules call them.
Progress run_active(Dir d, const Bytes &in, unsigned char *out, size_t room, bool nul) {
  switch (d) {
    case Dir::big5_utf32be: return simd::big5_to_utf32<true>(in.data(), in.size(), out, room, nul);
    case Dir::big5_utf32: return simd::big5_to_utf32<false>(in.data(), in.size(), out, room, nul);
    case Dir::big5_utf8: return simd::big5_to_utf8(in.data(), in.size(), out, room, nul);
    case Dir::utf8_big5: return simd::utf8_to_big5(in.data(), in.size(), out, room, nul);
    case Dir::ucs4be_big5: return simd::ucs4_to_big5<true>(in.data(), in.size(), out, room, nul);
    case Dir::ucs4_big5: return simd::ucs4_to_big5<false>(in.data(), in.size(), out, room, nul);
  }
  return {};
}

bool from_big5(Dir d) { return d == Dir::big5_utf32be || d == Dir::big5_utf32 || d == Dir::big5_utf8; }

// Room for the longest output of an input.
size_t max_out(Dir d, size_t n) { return d == Dir::big5_utf32be || d == Dir::big5_utf32 ? 4 * n : 2 * n + 64; }

std::vector<Form> forms() {
  std::vector<Form> f;
  for (int i = 0; i < simd::FORM_COUNT; ++i)
    if (simd::runs(static_cast<Form>(i))) f.push_back(static_cast<Form>(i));
  return f;
}

class Runs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string names;
    for (Form f : forms()) names += std::string(names.empty() ? "" : " ") + simd::form_name(f);
    printf("forms tested: %s\n", names.c_str());
  }
  void TearDown() override { simd::force_form(simd::detect()); }

  // The active form's result must be the scalar form's: the same progress and
  // the same bytes written (the bytes past them are scratch).
  static void expect_same(Dir d, const Bytes &in, size_t room, bool nul, const char *what) {
    Bytes want(room + 64, 0xEE), got(room + 64, 0xEE);
    const Progress w = run_scalar(d, in, want.data(), room, nul);
    for (Form f : forms()) {
      ASSERT_TRUE(simd::force_form(f));
      const Progress g = run_active(d, in, got.data(), room, nul);
      ASSERT_EQ(g.read, w.read) << what << " form " << simd::form_name(f) << " room " << room << " nul " << nul;
      ASSERT_EQ(g.written, w.written) << what << " dir " << static_cast<int>(d) << " form " << simd::form_name(f)
                                      << " room " << room;
      ASSERT_EQ(g.chars, w.chars) << what << " dir " << static_cast<int>(d) << " form " << simd::form_name(f);
      ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<long>(w.written), got.begin()))
          << what << " form " << simd::form_name(f);
    }
  }
  static void expect_same(Dir d, const Bytes &in, const char *what) {
    for (bool nul : {false, true}) expect_same(d, in, max_out(d, in.size()), nul, what);
  }
};

// ---- text builders ----

struct Code {
  uint32_t code, cp;
};

// Every code that decodes to one code point, and every code point that
// encodes plainly (ASCII apart).
const std::vector<Code> &big5_codes() {
  static const std::vector<Code> codes = [] {
    std::vector<Code> v;
    for (uint32_t k = 0; k < BIG5HK_DECODE_INDEX_LEN; ++k)
      if (big5hk_decode_index[k] != 0) v.push_back({0x8000 + k, big5hk_decode_index[k]});
    return v;
  }();
  return codes;
}

const std::vector<uint32_t> &plain_code_points() {
  static const std::vector<uint32_t> cps = [] {
    std::vector<uint32_t> v;
    for (uint32_t cp = 0x80; cp < 0x30000; ++cp)
      if (enc::utf8::is_scalar(cp) && simd::scalar::plain_code(cp, false) != 0) v.push_back(cp);
    return v;
  }();
  return cps;
}

void put_big5(Bytes &b, uint32_t code) {
  b.push_back(static_cast<unsigned char>(code >> 8));
  b.push_back(static_cast<unsigned char>(code));
}
void put_utf8(Bytes &b, uint32_t cp) {
  unsigned char t[4];
  b.insert(b.end(), t, t + enc::utf8::encode_char(cp, t));
}
void put_ucs4be(Bytes &b, uint32_t cp) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(cp >> s));
}
void put_ucs4(Bytes &b, uint32_t cp) {
  const auto *q = reinterpret_cast<const unsigned char *>(&cp);
  b.insert(b.end(), q, q + 4);
}
void put_char(Dir d, Bytes &b, uint32_t cp) {
  if (d == Dir::utf8_big5) put_utf8(b, cp);
  else if (d == Dir::ucs4_big5) put_ucs4(b, cp);
  else put_ucs4be(b, cp);
}

// Plain text of about n bytes: ASCII runs and characters of every length,
// codes with trails below 0x80 among them.
Bytes plain_text(Dir d, size_t n, uint32_t seed, unsigned ascii_percent = 30) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    if (rng() % 100 < ascii_percent) {
      const size_t len = 1 + rng() % 20;
      for (size_t k = 0; k < len; ++k) {
        const uint32_t c = 0x20 + rng() % 0x5F;
        if (from_big5(d)) b.push_back(static_cast<unsigned char>(c));
        else put_char(d, b, c);
      }
    } else if (from_big5(d)) {
      put_big5(b, big5_codes()[rng() % big5_codes().size()].code);
    } else {
      const auto &cps = plain_code_points();
      put_char(d, b, cps[rng() % cps.size()]);
    }
  }
  return b;
}

// ---- the tables the runs read ----

// Every row of the table is named after its file, simd/<name>.cpp, which is
// how the build and the per-form CTest entries find it (HK_SIMD_FORMS);
// scalar comes first.
TEST(FormTable, RowsAreNamedAfterTheirFiles) {
  const std::string files = std::string(" ") + HK_SIMD_FORMS + " ";
  ASSERT_STREQ(simd::FORMS[0]->name, "scalar");
  for (const simd::FormRuns *row : simd::FORMS)
    EXPECT_NE(files.find(std::string(" ") + row->name + " "), std::string::npos) << row->name << " in " << files;
}

TEST(FlatEncode, EveryCodePointWithASlotHasTheIndexCode) {
  for (uint32_t cp = 0; cp < 0x30000; ++cp) {
    if (big5hk_has_encode_slot(cp))
      ASSERT_EQ(big5hk_encode_index[big5hk_encode_slot(cp)], big5hk_index_lookup(cp)) << cp;
    else ASSERT_EQ(big5hk_index_lookup(cp), 0u) << "a code in plane 1 would need slots: " << cp;
  }
  EXPECT_EQ(big5hk_encode_index[BIG5HK_ENCODE_SLOTS], 0u);
}

#if defined(HK_SIMD_X86)
// The leads of a block against the byte-by-byte rule, over every pattern of
// sixteen high bytes and random whole blocks.
uint64_t leads_one_by_one(uint64_t high) {
  uint64_t leads = 0;
  for (int i = 0; i < 64; ++i)
    if ((high >> i & 1) && !(i > 0 && (leads >> (i - 1) & 1))) leads |= uint64_t{1} << i;
  return leads;
}

TEST(Big5Leads, MatchTheByteRule) {
  for (uint64_t h = 0; h < 0x10000; ++h) {
    ASSERT_EQ(simd::avx512::big5_leads(h), leads_one_by_one(h)) << h;
    ASSERT_EQ(simd::avx512::big5_leads(h << 48 | h), leads_one_by_one(h << 48 | h)) << h;
  }
  std::mt19937_64 rng(7);
  for (int k = 0; k < 100000; ++k) {
    const uint64_t a = rng(), b = rng();
    const uint64_t h = a | b;  // long runs
    ASSERT_EQ(simd::avx512::big5_leads(h), leads_one_by_one(h)) << h;
  }
  EXPECT_EQ(simd::avx512::big5_leads(~uint64_t{0}), 0x5555555555555555u);
}
#endif

// ---- whole tables through each form ----

TEST_F(Runs, EveryBig5CodeDecodes) {
  Bytes in;
  for (const Code &c : big5_codes()) put_big5(in, c.code);
  Bytes utf32be, utf8;
  for (const Code &c : big5_codes()) put_ucs4be(utf32be, c.cp), put_utf8(utf8, c.cp);
  for (Form f : forms()) {
    ASSERT_TRUE(simd::force_form(f));
    Bytes out(4 * in.size());
    Progress p = simd::big5_to_utf32<true>(in.data(), in.size(), out.data(), out.size(), false);
    ASSERT_EQ(p.read, in.size()) << simd::form_name(f);
    ASSERT_EQ(p.chars, big5_codes().size()) << simd::form_name(f);
    ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(p.written)), utf32be) << simd::form_name(f);
    p = simd::big5_to_utf8(in.data(), in.size(), out.data(), out.size(), false);
    ASSERT_EQ(p.read, in.size()) << simd::form_name(f);
    ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(p.written)), utf8) << simd::form_name(f);
  }
}

TEST_F(Runs, EveryPlainCodePointEncodes) {
  Bytes want;
  Bytes utf8, ucs4, ucs4_host;
  for (uint32_t cp : plain_code_points()) {
    put_big5(want, big5hk_index_lookup(cp));
    put_utf8(utf8, cp);
    put_ucs4be(ucs4, cp);
    put_ucs4(ucs4_host, cp);
  }
  for (Form f : forms()) {
    ASSERT_TRUE(simd::force_form(f));
    Bytes out(want.size() + 64);
    Progress p = simd::utf8_to_big5(utf8.data(), utf8.size(), out.data(), out.size(), false);
    ASSERT_EQ(p.read, utf8.size()) << simd::form_name(f);
    ASSERT_EQ(p.chars, plain_code_points().size()) << simd::form_name(f);
    ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(p.written)), want) << simd::form_name(f);
    p = simd::ucs4_to_big5<true>(ucs4.data(), ucs4.size(), out.data(), out.size(), false);
    ASSERT_EQ(p.read, ucs4.size()) << simd::form_name(f);
    ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(p.written)), want) << simd::form_name(f);
    p = simd::ucs4_to_big5<false>(ucs4_host.data(), ucs4_host.size(), out.data(), out.size(), false);
    ASSERT_EQ(p.read, ucs4_host.size()) << simd::form_name(f);
    ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(p.written)), want) << simd::form_name(f);
  }
}

// ---- block edges ----

constexpr Dir ALL_DIRS[] = {Dir::big5_utf32be, Dir::big5_utf32,  Dir::big5_utf8,
                            Dir::utf8_big5,    Dir::ucs4be_big5, Dir::ucs4_big5};

// What stops a run, per input encoding.
struct Spoiler {
  const char *name;
  Bytes bytes;
};

std::vector<Spoiler> spoilers(Dir d) {
  if (from_big5(d))
    return {{"lead 0x80", {0x80, 0x40}},
            {"lead 0xFF", {0xFF, 0xA1}},
            {"unmapped code", {0x81, 0x40}},
            {"lead before a non-trail", {0xA4, 0x20}},
            {"composite code", {0x88, 0x62}},
            {"code kept as U+FFFD", {0xA1, 0xC5}},
            {"NUL", {0x00}},
            {"lead at the end", {0xA4}}};
  std::vector<Spoiler> s;
  const auto one = [&](const char *name, uint32_t cp) {
    Bytes b;
    put_char(d, b, cp);
    s.push_back({name, b});
  };
  one("no code", 0x0E01);
  one("composite letter and mark", 0xCA);
  s.back().bytes.insert(s.back().bytes.end(), {0xCC, 0x84});
  one("composite letter alone", 0xEA);
  one("plane 1 (its slot would be U+F600's)", 0x1F600);
  one("byte-order mark", 0xFEFF);
  one("NUL", 0);
  one("above plane 2", 0x30000);
  if (d == Dir::utf8_big5) {
    s.push_back({"surrogate", {0xED, 0xA0, 0x80}});
    s.push_back({"overlong two bytes", {0xC1, 0xBF}});
    s.push_back({"overlong three bytes", {0xE0, 0x81, 0x81}});
    s.push_back({"overlong four bytes", {0xF0, 0x80, 0x80, 0xC1}});
    // Complete four-byte forms of BMP values: their value has a code, the
    // form is still illegal.
    s.push_back({"overlong four bytes of U+8000", {0xF0, 0x88, 0x80, 0x80}});
    s.push_back({"overlong four bytes of U+0041", {0xF0, 0x80, 0x81, 0x81}});
    s.push_back({"F8 as a lead of plane 2", {0xF8, 0xA0, 0x80, 0x80}});
    s.push_back({"cut three-byte form", {0xE4, 0xB8, 0x41}});
    s.push_back({"stray continuation", {0x80}});
    s.push_back({"lead at the end", {0xE4, 0xB8}});
  } else {
    one("surrogate", 0xD800);
    one("above U+10FFFF", 0x110000);
    one("top bit set", 0x80000041);
    s.push_back({"cut value", {0, 0, 0x4E}});
  }
  return s;
}

// The length of the character at k of text in d's input encoding.
size_t char_len(Dir d, const Bytes &text, size_t k) {
  if (d == Dir::ucs4be_big5 || d == Dir::ucs4_big5) return 4;
  if (from_big5(d)) return text[k] >= 0x80 ? 2 : 1;
  size_t len = 1;
  while (k + len < text.size() && (text[k + len] & 0xC0) == 0x80) ++len;
  return len;
}

// Each spoiler at every byte position over two blocks and a bit, in text of
// only ASCII, only two-byte characters and a mix.
TEST_F(Runs, ASpoilerAtEveryPosition) {
  for (Dir d : ALL_DIRS) {
    for (unsigned ascii : {0u, 30u, 100u}) {
      const Bytes text = plain_text(d, 400, 11 + ascii, ascii);
      for (const Spoiler &s : spoilers(d)) {
        // Cut the text at character boundaries near each position.
        Bytes prefix;
        size_t k = 0;
        Bytes step = plain_text(d, 200, 3, ascii);
        while (prefix.size() < 140) {
          Bytes in = prefix;
          in.insert(in.end(), s.bytes.begin(), s.bytes.end());
          if (std::string(s.name) != "lead at the end") in.insert(in.end(), text.begin(), text.end());
          expect_same(d, in, s.name);
          if (HasFatalFailure()) return;
          // Grow the prefix by one character of the step text.
          const size_t len = char_len(d, step, k);
          prefix.insert(prefix.end(), step.begin() + static_cast<long>(k), step.begin() + static_cast<long>(k + len));
          k += len;
        }
      }
    }
  }
}

// Runs of two-byte codes after every count of ASCII bytes, so that a lead
// falls at every position of a block, its last one included.
TEST_F(Runs, ALeadAtEveryPositionOfABlock) {
  for (Dir d : {Dir::big5_utf32be, Dir::big5_utf32, Dir::big5_utf8}) {
    const Bytes cjk = plain_text(d, 300, 5, 0);
    for (size_t lead_in = 0; lead_in < 130; ++lead_in) {
      Bytes in(lead_in, 'a');
      in.insert(in.end(), cjk.begin(), cjk.end());
      in.push_back('z');
      expect_same(d, in, "lead position");
      if (HasFatalFailure()) return;
    }
  }
}

// A composite letter with its mark straddling every block edge from UTF-8.
TEST_F(Runs, ACompositeAcrossABlockEdge) {
  for (size_t lead_in = 50; lead_in < 140; ++lead_in) {
    Bytes in(lead_in, 'a');
    in.insert(in.end(), {0xC3, 0x8A, 0xCC, 0x84});
    const Bytes text = plain_text(Dir::utf8_big5, 100, 9);
    in.insert(in.end(), text.begin(), text.end());
    expect_same(Dir::utf8_big5, in, "composite");
    if (HasFatalFailure()) return;
  }
}

// Output room ending at every byte of the first blocks' output.
TEST_F(Runs, OutputRoomEndingAnywhere) {
  for (Dir d : ALL_DIRS) {
    const Bytes in = plain_text(d, 700, 21);
    for (size_t room = 0; room < 600; ++room) {
      expect_same(d, in, room, false, "room");
      if (HasFatalFailure()) return;
    }
  }
}

// Long random text, clean and with a spoiler now and then.
TEST_F(Runs, RandomText) {
  std::mt19937 rng(99);
  for (Dir d : ALL_DIRS) {
    for (int round = 0; round < 40; ++round) {
      Bytes in = plain_text(d, 2000 + rng() % 3000, rng(), rng() % 101);
      expect_same(d, in, "clean text");
      const auto sp = spoilers(d);
      const Spoiler &s = sp[rng() % sp.size()];
      in.insert(in.begin() + static_cast<long>(in.size() / 2 / 4 * 4), s.bytes.begin(), s.bytes.end());
      expect_same(d, in, s.name);
      if (HasFatalFailure()) return;
    }
  }
}

// ---- ASCII steps: the SSE2 forms against the scalar ones ----

#if defined(__SSE2__)
// Every stop byte kind at every position of 40 bytes, every length.
TEST(AsciiSteps, RunsStopAtTheFirstStopByte) {
  for (unsigned char stop : {0x00, 0x80, 0xC3, 0xFF})
    for (size_t at = 0; at <= 40; ++at)
      for (bool nul : {false, true}) {
        Bytes in(40, 'q');
        if (at < 40) in[at] = stop;
        for (size_t n = 0; n <= 40; ++n) {
          // Room past the 40 bytes: g++ 12 at -O2 cannot tell that n bounds the writes.
          Bytes a(64, 0), b(64, 0);
          const size_t want = simd::scalar::ascii_run(in.data(), a.data(), n, nul);
          ASSERT_EQ(simd::sse2::ascii_run(in.data(), b.data(), n, nul), want) << at << " " << n;
          ASSERT_EQ(simd::sse2::ascii_run(in.data(), nullptr, n, nul), want);
          ASSERT_TRUE(std::equal(a.begin(), a.begin() + static_cast<long>(want), b.begin()));
          ASSERT_EQ(want, std::min(n, at < 40 && (stop != 0 || nul) ? at : 40));
        }
        if (at <= 16) {
          Bytes a(64), b(64);
          ASSERT_EQ(simd::sse2::copy16(in.data(), b.data(), nul), simd::scalar::copy16(in.data(), a.data(), nul));
          ASSERT_TRUE(std::equal(a.begin(), a.begin() + 16, b.begin()));
          ASSERT_EQ(simd::sse2::widen16<true>(in.data(), b.data(), nul),
                    simd::scalar::widen16<true>(in.data(), a.data(), nul));
          ASSERT_EQ(a, b);
          ASSERT_EQ(simd::sse2::widen16<false>(in.data(), b.data(), nul),
                    simd::scalar::widen16<false>(in.data(), a.data(), nul));
          ASSERT_EQ(a, b);
          ASSERT_EQ(simd::sse2::widen16_halves(in.data(), b.data(), nul),
                    simd::scalar::widen16_halves(in.data(), a.data(), nul));
          ASSERT_EQ(a, b);
          for (size_t k = 0; k < 16; ++k) {
            uint16_t h;
            memcpy(&h, a.data() + 2 * k, 2);
            ASSERT_EQ(h, in[k]);
          }
        }
      }
}

// Eight words with one of them anything at all that matters.
TEST(AsciiSteps, NarrowTakesOnlyWordsOneTo7F) {
  const uint32_t odd[] = {0, 1, 0x41, 0x7F, 0x80, 0xFF, 0x100, 0x4100, 0x41000000, 0x80000041, 0x01000041};
  for (uint32_t v : odd)
    for (size_t at = 0; at < 8; ++at)
      for (bool be : {false, true}) {
        uint32_t w[8];
        for (uint32_t &x : w) x = be ? __builtin_bswap32(0x61) : 0x61;
        w[at] = be ? __builtin_bswap32(v) : v;
        unsigned char a[8] = {}, b[8] = {};
        const auto *p = reinterpret_cast<const unsigned char *>(w);
        const bool want = be ? simd::scalar::narrow8<true>(p, a) : simd::scalar::narrow8<false>(p, a);
        ASSERT_EQ(want, v - 1 < 0x7F) << v;
        ASSERT_EQ(be ? simd::sse2::narrow8<true>(p, b) : simd::sse2::narrow8<false>(p, b), want) << v << " " << at;
        if (want) {
          ASSERT_EQ(memcmp(a, b, 8), 0);
        }
      }
}
#endif

}  // namespace
