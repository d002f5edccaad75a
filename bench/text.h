// Generated benchmark text: character pools drawn from the mapping table and
// the mixes built from them, as code points, and their encodings.
#ifndef HK_BENCH_TEXT_H
#define HK_BENCH_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace hkbench {

struct Rng {  // splitmix64
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  size_t below(size_t n) { return static_cast<size_t>(unit() * static_cast<double>(n)); }
};

// Code points drawn with weights (cumulative, searched per draw).
struct Pool {
  std::vector<uint32_t> cps;
  std::vector<double> cum;
  void add(uint32_t cp, double w) {
    cps.push_back(cp);
    cum.push_back((cum.empty() ? 0.0 : cum.back()) + w);
  }
  uint32_t draw(Rng &r) const {
    const double x = r.unit() * cum.back();
    size_t i = static_cast<size_t>(std::upper_bound(cum.begin(), cum.end(), x) - cum.begin());
    return cps[std::min(i, cps.size() - 1)];
  }
  bool empty() const { return cps.empty(); }
};

struct Pools {
  Pool frequent;   // 0xA440-0xC67E ideographs, Zipf weights in Big5 order
  Pool less;       // 0xC940-0xF9D5 ideographs
  Pool symbols;    // 0xA140-0xA3BF punctuation and symbols
  Pool hkscs_bmp;  // 0x8740-0xA0FE and 0xFA40-0xFEFE in the BMP
  Pool hkscs_sip;  // the same ranges in plane 2
  Pool latin;      // table rows below U+0250
  Pool unmapped;   // characters Big5-HKSCS-2008 lacks
};

using Text = std::vector<uint32_t>;

// CJK-heavy running text: ASCII words and spaces, frequent ideographs by
// their Big5 order, rarer ideographs, punctuation, HKSCS and plane 2.
Text make_cjk(const Pools &p, size_t n, uint64_t seed);
// Technical text: mostly ASCII words, digits and punctuation, with a few
// ideographs and symbols.
Text make_ascii(const Pools &p, size_t n, uint64_t seed);
// Romanised text with the four composite sequences, the letters alone and
// their precomposed neighbours, among words and ideographs.
Text make_composite(const Pools &p, size_t n, uint64_t seed);
// The CJK mix with every twentieth character one that Big5-HKSCS-2008 lacks.
Text make_unmappable(const Pools &p, size_t n, uint64_t seed);

std::vector<unsigned char> to_ucs4be(const Text &t);
// Shortest form; the text holds no surrogates or values above U+10FFFF.
std::vector<unsigned char> to_utf8(const Text &t);

}  // namespace hkbench

#endif
