// The pairs' own instantiations of the engine (constant sides and fast runs)
// against the generic engine over the same state, character by character over
// every code point and every two-byte code, and the decoders' choices.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/BIG5-HKSCS2008%UCS-4BE.h"
#include "modules/BIG5-HKSCS2008%UTF-8.h"
#include "modules/UCS-4BE%BIG5-HKSCS2008.h"
#include "modules/UTF-8%BIG5-HKSCS2008.h"
#include "support/text.h"

namespace {

struct Out {
  size_t r;
  int err;
  size_t consumed;
  std::string bytes;
  bool operator==(const Out &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Out &o) {
  os << "r=" << static_cast<long long>(o.r) << " err=" << o.err << " consumed=" << o.consumed << " bytes=";
  for (unsigned char c : o.bytes) os << std::hex << static_cast<int>(c) << ' ';
  return os << std::dec;
}

// One call and the flush, through the pair's engine or the generic one.
template <class Binding>
Out Convert(const std::string &in, int flags, bool generic, bool one_shot = false) {
  using M = pair::Module<Binding>;
  auto *st = static_cast<iconv_state *>(M::open());
  st->flags = flags;
  st->via_iconvstr = one_shot;
  std::string buf(in.size() * 8 + 64, '\0');
  char *ip = const_cast<char *>(in.data()), *op = buf.data();
  size_t il = in.size(), ol = buf.size();
  Out o{};
  o.r = generic ? _generic_iconv(st, &ip, &il, &op, &ol) : M::Engine::iconv(st, &ip, &il, &op, &ol);
  o.err = o.r == static_cast<size_t>(-1) ? errno : 0;
  o.consumed = in.size() - il;
  if (o.err == 0) M::Engine::iconv(st, nullptr, nullptr, &op, &ol);
  o.bytes.assign(buf.data(), buf.size() - ol);
  _icv_close(st);
  return o;
}

std::string Utf8(uint32_t c) { return hk::Utf8Of(c); }
std::string Be32(uint32_t c) { return hk::Ucs4beOf(c); }

// Flag sets under which a fast run may act, and ones it must leave to the full step.
constexpr int kFlagSets[] = {0, NON_ID_DISCARD | ILLEGAL_DISCARD, NON_ID_REPLACE_HEX | ILLEGAL_REPLACE_HEX};
// For the encoders discarding and hex take the same turn in the fast run: one of them suffices.
constexpr int kEncoderFlagSets[] = {0, NON_ID_REPLACE_HEX | ILLEGAL_REPLACE_HEX};

// Every code point, between ASCII so that the fast runs are engaged, as the
// generic engine converts it.
TEST(PairEngines, EncodersAgreeWithTheGenericEngineOnEveryCodePoint) {
  for (int flags : kEncoderFlagSets) {
    SCOPED_TRACE(flags);
    int differ = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF && differ < 5; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string u8 = "ab" + Utf8(cp) + "cd", u4 = Be32('a') + Be32(cp) + Be32('c');
      const Out f8 = Convert<pairs::Utf8ToBig5Hk>(u8, flags, false), g8 = Convert<pairs::Utf8ToBig5Hk>(u8, flags, true);
      const Out f4 = Convert<pairs::Ucs4BeToBig5Hk>(u4, flags, false),
                g4 = Convert<pairs::Ucs4BeToBig5Hk>(u4, flags, true);
      if (f8 != g8 || f4 != g4) {
        ++differ;
        ADD_FAILURE() << std::hex << "U+" << cp << std::dec << " utf8 fast " << f8 << " generic " << g8
                      << " / ucs4 fast " << f4 << " generic " << g4;
      }
    }
  }
}

// Every byte pair with a high lead, between ASCII, as the generic engine decodes it.
TEST(PairEngines, DecodersAgreeWithTheGenericEngineOnEveryBytePair) {
  for (int flags : kFlagSets) {
    SCOPED_TRACE(flags);
    int differ = 0;
    for (unsigned lead = 0x80; lead <= 0xFF && differ < 5; ++lead)
      for (unsigned trail = 0; trail <= 0xFF && differ < 5; ++trail) {
        const std::string in = std::string("ab") + static_cast<char>(lead) + static_cast<char>(trail) + "cd";
        const Out f8 = Convert<pairs::Big5HkToUtf8>(in, flags, false),
                  g8 = Convert<pairs::Big5HkToUtf8>(in, flags, true);
        const Out f4 = Convert<pairs::Big5HkToUcs4Be>(in, flags, false),
                  g4 = Convert<pairs::Big5HkToUcs4Be>(in, flags, true);
        if (f8 != g8 || f4 != g4) {
          ++differ;
          ADD_FAILURE() << std::hex << lead << ' ' << trail << std::dec << " utf8 fast " << f8 << " generic " << g8
                        << " / ucs4 fast " << f4 << " generic " << g4;
        }
      }
  }
}

// NUL in the one-shot call ends it (or is skipped) wherever it stands in a run.
TEST(PairEngines, NulInTheOneShotCall) {
  std::string ascii(40, 'a'), big5 = ascii + "\xA4\x40";
  for (size_t at : {size_t{0}, size_t{1}, size_t{17}, size_t{39}}) {
    SCOPED_TRACE(at);
    std::string text = ascii, b5 = big5, u8 = ascii + "\xE4\xB8\x80", u4;
    text[at] = b5[at] = u8[at] = '\0';
    for (unsigned char c : text) u4 += Be32(c);
    for (int flags : {0, ICONVSTR_SKIP_NUL}) {
      SCOPED_TRACE(flags);
      const Out a = Convert<pairs::Utf8ToBig5Hk>(u8, flags, false, true),
                b = Convert<pairs::Utf8ToBig5Hk>(u8, flags, true, true);
      EXPECT_EQ(a, b);
      EXPECT_EQ(a.consumed, flags ? u8.size() : at);
      EXPECT_EQ(Convert<pairs::Ucs4BeToBig5Hk>(u4, flags, false, true),
                Convert<pairs::Ucs4BeToBig5Hk>(u4, flags, true, true));
      const Out d = Convert<pairs::Big5HkToUtf8>(b5, flags, false, true),
                e = Convert<pairs::Big5HkToUtf8>(b5, flags, true, true);
      EXPECT_EQ(d, e);
      EXPECT_EQ(d.consumed, flags ? b5.size() : at);
      EXPECT_EQ(Convert<pairs::Big5HkToUcs4Be>(b5, flags, false, true),
                Convert<pairs::Big5HkToUcs4Be>(b5, flags, true, true));
    }
  }
}

// What the decoders make of the codes the table treats specially.
TEST(PairEngines, DecodingChoices) {
  struct Case {
    const char *name;
    std::string in;
    int flags;
    Out utf8;
  } cases[] = {
      // Six of the seven codes the table pairs with U+FFFD hold no character:
      // illegal; 0xA15A, which the encoder writes for U+FFFD, reads as U+FFFD.
      {"A1C5 stops", "a\xA1\xC5", 0, {static_cast<size_t>(-1), EILSEQ, 1, "a"}},
      {"A1C5 as hex",
       "a\xA1\xC5"
       "b",
       ILLEGAL_REPLACE_HEX,
       {0, 0, 4, "aIL--A1IL--C5b"}},
      {"A240 dropped",
       "\xA2\x40"
       "b",
       ILLEGAL_DISCARD,
       {0, 0, 3, "@b"}},  // the ASCII trail byte is read again
      {"A15A is U+FFFD",
       "\xA1\x5A"
       "b",
       ILLEGAL_DISCARD,
       {0, 0, 3,
        "\xEF\xBF\xBD"
        "b"}},
      // Composites: the letter and its mark, never the private-use point.
      {"8862", "\x88\x62", 0, {0, 0, 2, "\xC3\x8A\xCC\x84"}},
      {"8864", "\x88\x64", 0, {0, 0, 2, "\xC3\x8A\xCC\x8C"}},
      {"88A3", "\x88\xA3", 0, {0, 0, 2, "\xC3\xAA\xCC\x84"}},
      {"88A5", "\x88\xA5", 0, {0, 0, 2, "\xC3\xAA\xCC\x8C"}},
      {"8866 is one letter", "\x88\x66", 0, {0, 0, 2, "\xC3\x8A"}},
      // Form errors.
      {"lone 80",
       "\x80"
       "a",
       ILLEGAL_REPLACE_HEX,
       {0, 0, 2, "IL--80a"}},
      {"lone FF", "\xFF", ILLEGAL_REPLACE_HEX, {0, 0, 1, "IL--FF"}},
      {"bad trail: the lead alone", "\x81\x0A", ILLEGAL_REPLACE_HEX, {0, 0, 2, "IL--81\n"}},
      {"code the table lacks, ASCII trail", "\x81\x40", ILLEGAL_REPLACE_HEX, {0, 0, 2, "IL--81@"}},
      {"code the table lacks, upper trail", "\x81\xA1", ILLEGAL_REPLACE_HEX, {0, 0, 2, "IL--81IL--A1"}},
      {"lead at the end", "a\xA4", 0, {static_cast<size_t>(-1), EINVAL, 1, "a"}},
      // No byte-order mark is written, and U+4E00 is the shortest form.
      {"A440", "\xA4\x40", 0, {0, 0, 2, "\xE4\xB8\x80"}},
      // The hex restore writes the bytes the strings stand for.
      {"restore", "IL--C3x", ILLEGAL_RESTORE_HEX, {0, 0, 7, "\xC3x"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    for (bool generic : {false, true}) {
      EXPECT_EQ(Convert<pairs::Big5HkToUtf8>(k.in, k.flags, generic), k.utf8) << (generic ? "generic" : "pair");
      // UCS-4BE: the same characters as four bytes each (the hex strings too), no mark.
      Out u4 = Convert<pairs::Big5HkToUcs4Be>(k.in, k.flags, generic);
      std::string want;
      for (size_t i = 0; i < k.utf8.bytes.size();) {
        const auto b = static_cast<unsigned char>(k.utf8.bytes[i]);
        uint32_t cp = b;
        size_t n = 1;
        if (b >= 0xE0) {
          cp = (b & 0x0Fu) << 12 | (k.utf8.bytes[i + 1] & 0x3Fu) << 6 | (k.utf8.bytes[i + 2] & 0x3Fu);
          n = 3;
        } else if (b >= 0xC0) {
          cp = (b & 0x1Fu) << 6 | (k.utf8.bytes[i + 1] & 0x3Fu);
          n = 2;
        }
        // A restored byte is written as it is, not as a character.
        want += std::string(k.name) == "restore" && i == 0 ? std::string(1, static_cast<char>(b)) : Be32(cp);
        i += std::string(k.name) == "restore" && i == 0 ? 1 : n;
      }
      EXPECT_EQ(u4.bytes, want) << (generic ? "generic" : "pair");
      EXPECT_EQ(u4.err, k.utf8.err);
    }
  }
}

}  // namespace
