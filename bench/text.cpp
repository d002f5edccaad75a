/*
 * Builds the benchmark texts as code points and encodes them as UCS-4BE or UTF-8. The mixes share
 * one loop that draws a number per step and lets the mix choose what to append until n characters
 * are there. All randomness comes from the seed, so the same pools, length and seed give the same
 * text.
 */
#include "bench/text.h"

#include <string.h>

#include "encodings/UTF-8.h"

namespace hkbench {

namespace {

void put_ascii_word(Rng &r, Text &t) {
  static const char letters[] = "etaoinshrdlcumwfgypbvkxjqz";
  const size_t n = 2 + r.below(8);
  for (size_t i = 0; i < n; ++i) {
    // Skewed towards frequent letters.
    const double u = r.unit();
    // Squaring u favours low indexes: half of the draws (u below 0.5) fall on the first seven
    // letters, and u below 1 keeps the index within 25.
    t.push_back(static_cast<unsigned char>(letters[static_cast<size_t>(u * u * 26)]));
  }
}

void put_ascii_punct(Rng &r, Text &t) {
  static const char punct[] = " ,.;:()[]{}=+-*/_<>\"'#0123456789\n";
  // sizeof counts the terminating NUL; the - 1 keeps it from being drawn.
  t.push_back(static_cast<unsigned char>(punct[r.below(sizeof punct - 1)]));
}

// n characters of seed's text: each step draws u and adds one or more.
template <typename Step>
Text grow(size_t n, uint64_t seed, Step step) {
  Rng r{seed};
  Text t;
  // The last step can overshoot by a word and its space, ten characters at most, which the spare
  // 16 absorb; resize then cuts the excess.
  t.reserve(n + 16);
  while (t.size() < n) step(r, t, r.unit());
  t.resize(n);
  return t;
}

}  // namespace

Text make_cjk(const Pools &p, size_t n, uint64_t seed) {
  return grow(n, seed, [&p](Rng &r, Text &t, double u) {
    // The bounds are cumulative: 0.62 then 0.70 gives the second pool 8% of the steps. Shares
    // count steps, not characters, since a word adds several at once.
    if (u < 0.62) t.push_back(p.frequent.draw(r));
    else if (u < 0.70) t.push_back(p.less.draw(r));
    else if (u < 0.77) t.push_back(p.symbols.draw(r));
    else if (u < 0.81) t.push_back(p.hkscs_bmp.draw(r));
    else if (u < 0.83) t.push_back(p.hkscs_sip.draw(r));
    else if (u < 0.90) {
      put_ascii_word(r, t);
      t.push_back(' ');
    } else put_ascii_punct(r, t);
  });
}

Text make_ascii(const Pools &p, size_t n, uint64_t seed) {
  return grow(n, seed, [&p](Rng &r, Text &t, double u) {
    if (u < 0.70) {
      put_ascii_word(r, t);
      t.push_back(' ');
    } else if (u < 0.94) put_ascii_punct(r, t);
    else if (u < 0.98) t.push_back(p.frequent.draw(r));
    else t.push_back(p.symbols.draw(r));
  });
}

Text make_composite(const Pools &p, size_t n, uint64_t seed) {
  static const uint32_t letters[2] = {0xCA, 0xEA};
  static const uint32_t marks[2] = {0x304, 0x30C};
  static const uint32_t precomposed[4] = {0x1EBE, 0x1EBF, 0x1EC0, 0x1EC1};
  Text text = grow(n, seed, [&p](Rng &r, Text &t, double u) {
    // Letter and mark go in together, giving one of four pairs; the next branch adds the letter
    // without a chosen mark.
    if (u < 0.15) {
      t.push_back(letters[r.below(2)]);
      t.push_back(marks[r.below(2)]);
    } else if (u < 0.22) t.push_back(letters[r.below(2)]);
    else if (u < 0.27) t.push_back(precomposed[r.below(4)]);
    else if (u < 0.32) t.push_back(p.latin.draw(r));
    else if (u < 0.55) t.push_back(p.frequent.draw(r));
    else if (u < 0.85) put_ascii_word(r, t);
    else t.push_back(' ');
  });
  // Never end on a letter that could still begin a sequence.
  if (text.back() == 0xCA || text.back() == 0xEA) text.back() = ' ';
  return text;
}

Text make_unmappable(const Pools &p, size_t n, uint64_t seed) {
  Text t = make_cjk(p, n, seed);
  // A different seed keeps these draws from repeating the sequence that built the text.
  Rng r{seed ^ 0x5555};
  for (size_t i = 19; i < t.size(); i += 20) t[i] = p.unmapped.draw(r);
  return t;
}

std::vector<unsigned char> to_ucs4be(const Text &t) {
  std::vector<unsigned char> b(t.size() * 4);
  for (size_t i = 0; i < t.size(); ++i) {
    // On a little-endian host the swap puts the high byte first: U+4E2D is stored as 00 00 4E 2D.
    const uint32_t v = __builtin_bswap32(t[i]);
    memcpy(&b[4 * i], &v, 4);
  }
  return b;
}

std::vector<unsigned char> to_utf8(const Text &t) {
  std::vector<unsigned char> b;
  b.reserve(t.size() * 3);
  for (const uint32_t c : t) {
    unsigned char u[4];
    b.insert(b.end(), u, u + enc::utf8::encode_char(c, u));
  }
  return b;
}

}  // namespace hkbench
