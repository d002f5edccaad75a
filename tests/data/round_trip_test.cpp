// Round trips over the whole table through the encoding and decoding pairs:
// every code point that encodes decodes back to itself, every code that
// decodes encodes back to itself, apart from the cases listed with their reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "support/call.h"
#include "support/module.h"
#include "support/text.h"

namespace hk {
namespace {

struct Result {
  size_t r;
  std::string out;
};

// One conversion of `in` alone on an open conversion, with its flush.
Result convert(const Module &m, void *cd, const std::string &in) {
  std::string inbuf = in;
  char out[64];
  char *ip = inbuf.data(), *op = out;
  size_t il = inbuf.size(), ol = sizeof out;
  Result res;
  res.r = m.iconv(cd, &ip, &il, &op, &ol);
  if (m.iconv(cd, nullptr, nullptr, &op, &ol) != 0) res.r = kErr;
  res.out.assign(out, static_cast<size_t>(op - out));
  return res;
}

std::string two_bytes(unsigned code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }
bool trail_byte(unsigned t) { return (t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE); }

class RoundTrip : public ::testing::TestWithParam<Build> {
 protected:
  struct Open {
    const Module *m;
    void *cd;
  };
  Open open(const char *pair) {
    const Module &m = LoadModule(pair, GetParam());
    EXPECT_TRUE(m.error.empty()) << m.path << ": " << m.error;
    void *cd = m.error.empty() ? m.open() : reinterpret_cast<void *>(-1);
    EXPECT_NE(cd, reinterpret_cast<void *>(-1));
    opened_.push_back({&m, cd});
    return {&m, cd};
  }
  void TearDown() override {
    for (const Open &o : opened_)
      if (o.cd != reinterpret_cast<void *>(-1)) o.m->close(o.cd);
  }

 private:
  std::vector<Open> opened_;
};

TEST_P(RoundTrip, EveryCodePointThatEncodesDecodesBackToItself) {
  // Code points that encode but come back otherwise.
  struct Back {
    std::vector<uint32_t> cps;
    bool illegal;
    const char *reason;
  };
  const std::map<uint32_t, Back> listed = {
      {0xF325, {{0xCA, 0x304}, false, "private-use point of composite 0x8862: decoded as letter and mark"}},
      {0xF327, {{0xCA, 0x30C}, false, "private-use point of composite 0x8864: decoded as letter and mark"}},
      {0xF344, {{0xEA, 0x304}, false, "private-use point of composite 0x88A3: decoded as letter and mark"}},
      {0xF346, {{0xEA, 0x30C}, false, "private-use point of composite 0x88A5: decoded as letter and mark"}},
      {0xFEFF, {{}, false, "a leading byte-order mark is dropped, so nothing is written"}},
  };
  for (const Way &w : kWays) {
    if (!HasPair(w.encoder) || !HasPair(w.decoder)) continue;
    SCOPED_TRACE(w.encoder);
    const Open enc = open(w.encoder), dec = open(w.decoder);
    if (::testing::Test::HasFailure()) return;
    int encoded = 0, back = 0, mismatches = 0;
    for (uint32_t cp = 0; cp < 0x110000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const Result b = convert(*enc.m, enc.cd, Encode(w.unicode, {cp}));
      if (b.r != 0) continue;  // illegal, or without a code ("?", counted)
      ++encoded;
      const Result u = convert(*dec.m, dec.cd, b.out);
      auto it = listed.find(cp);
      const std::string want = Encode(w.unicode, it != listed.end() ? it->second.cps : std::vector<uint32_t>{cp});
      const bool illegal = it != listed.end() && it->second.illegal;
      if (illegal ? u.r == kErr && u.out.empty() : u.r == 0 && u.out == want) {
        back += it == listed.end();
      } else if (++mismatches <= 20) {
        ADD_FAILURE() << std::hex << "U+" << cp << " does not come back"
                      << (it != listed.end() ? std::string(" as listed: ") + it->second.reason : "");
      }
    }
    EXPECT_EQ(mismatches, 0);
    // ASCII and the distinct code points of the table (the four composites' among them), and U+FEFF.
    EXPECT_EQ(encoded, 128 + 18456 + 1);
    EXPECT_EQ(back, encoded - static_cast<int>(listed.size()));
  }
}

TEST_P(RoundTrip, EveryCodeThatDecodesEncodesBackToItself) {
  // Codes that share their code point with another: the encoder writes the
  // other, and never these.
  const std::map<unsigned, unsigned> never_produced = {
      {0xA2A4, 0xF9F9}, {0xF9E9, 0xA2A5}, {0xF9EB, 0xA2A7}, {0xF9EA, 0xA2A6},
      {0xA27E, 0xF9FA}, {0xA2A1, 0xF9FB}, {0xF9FD, 0xA2A3}, {0xF9FC, 0xA2A2},
  };
  // Of the seven U+FFFD codes, 0xA15A is what U+FFFD is written as and reads
  // back as U+FFFD; the other six are never produced and do not decode:
  // illegal input.
  for (unsigned code : {0xA1C5u, 0xA1C3u, 0xA2CCu, 0xA2CEu, 0xA1FEu, 0xA240u}) {
    const Open dec = open("BIG5-HKSCS2008@UCS-4BE");
    if (::testing::Test::HasFailure()) return;
    EXPECT_EQ(convert(*dec.m, dec.cd, two_bytes(code)).r, kErr) << std::hex << code;
  }
  for (const Way &w : kWays) {
    if (!HasPair(w.encoder) || !HasPair(w.decoder)) continue;
    SCOPED_TRACE(w.decoder);
    const Open enc = open(w.encoder), dec = open(w.decoder);
    if (::testing::Test::HasFailure()) return;
    int decoded = 0, back = 0, mismatches = 0, other = 0;
    auto check = [&](const std::string &code_bytes, unsigned code) {
      const Result u = convert(*dec.m, dec.cd, code_bytes);
      if (u.r != 0) return;
      ++decoded;
      const Result b = convert(*enc.m, enc.cd, u.out);
      auto it = never_produced.find(code);
      const std::string want = it != never_produced.end() ? two_bytes(it->second) : code_bytes;
      if (b.r == 0 && b.out == want) {
        ++(it == never_produced.end() ? back : other);
      } else if (++mismatches <= 20) {
        ADD_FAILURE() << std::hex << "0x" << code << " does not come back";
      }
    };
    for (unsigned c = 0; c < 0x80; ++c) check(std::string(1, static_cast<char>(c)), c);
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
        if (trail_byte(trail)) check(two_bytes(lead << 8 | trail), lead << 8 | trail);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(decoded, 128 + 18459 + 4 + 1);
    EXPECT_EQ(other, static_cast<int>(never_produced.size()));
    EXPECT_EQ(back, decoded - other);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, RoundTrip, ::testing::Values(Build::Production, Build::Generic),
                         [](const ::testing::TestParamInfo<Build> &i) { return std::string(BuildName(i.param)); });

}  // namespace
}  // namespace hk
