// Dense wide-character codes of the Big5-HK locale, through the module's
// exported functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "locale/zh_HK.BIG5HK.h"
#include "support/module.h"

namespace {

using mbtowc_fn = int(void *, uint32_t *, const char *, size_t);
using wctomb_fn = int(void *, char *, uint32_t);

// A small model of the dense code, written out in trail_position and expected_mbtowc, is compared
// with the module's mbtowc and wctomb over the whole range of byte pairs and codes. The fixture
// loads one installed pair per parameter and hands its two function pointers to the tests. Output
// variables and errno are filled with marker values before a call, so the tests can tell a value
// that was written from one that was left alone. Codes below 0x80 are single bytes, 0x80 to 0xFF
// stand for nothing, and two-byte forms start at 0x100.
constexpr int kSentinelErrno = 12345;
// This lies far above the last dense code, so it cannot be mistaken for a stored result.
constexpr uint32_t kUnstored = 0xDEADBEEF;
// There are 126 lead bytes, 0x81 to 0xFE, with 157 trail positions each: 0x100 + 126 * 157 - 1 =
// 0x4E45.
constexpr uint32_t kLastDense = 0x4E45;

// Every pair exports the same dense functions: each installed module is tested.
class DenseTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const hk::Module &mod = hk::LoadModule(GetParam(), hk::Build::Production);
    // A fatal failure in SetUp keeps the test body from running, so no test calls through a null
    // pointer.
    ASSERT_TRUE(mod.error.empty()) << mod.path << ": " << mod.error;
    mbtowc = mod.mbtowc;
    wctomb = mod.wctomb;
    ASSERT_NE(mbtowc, nullptr);
    ASSERT_NE(wctomb, nullptr);
  }
  mbtowc_fn *mbtowc = nullptr;
  wctomb_fn *wctomb = nullptr;
};

// Trail position 0-156, or -1 for a byte that is no trail byte.
int trail_position(unsigned b) {
  if (b >= 0x40 && b <= 0x7E) return static_cast<int>(b - 0x40);
  // The first trail range holds 63 bytes, 0x40 to 0x7E, so the second continues at 63: 0xA1 gives
  // 63 and 0xFE gives 156.
  if (b >= 0xA1 && b <= 0xFE) return static_cast<int>(b - 0xA1 + 63);
  return -1;
}

// What mbtowc must give: result, stored code (kUnstored for none), errno.
struct Expect {
  int result;
  uint32_t wc;
  int err;
};

// The order of the checks matters. A first byte that can never begin a character is illegal even
// when it stands alone, while a valid lead byte without its trail is merely incomplete. Both give
// -1, and only errno tells them apart: EILSEQ for the illegal one, unchanged for the incomplete
// one.
Expect expected_mbtowc(unsigned b0, unsigned b1, size_t n) {
  if (n == 0) return {-1, kUnstored, kSentinelErrno};
  if (b0 < 0x80) return {b0 == 0 ? 0 : 1, b0, kSentinelErrno};
  if (b0 == 0x80 || b0 == 0xFF) return {-1, kUnstored, EILSEQ};
  if (n == 1) return {-1, kUnstored, kSentinelErrno};
  int pos = trail_position(b1);
  if (pos < 0) return {-1, kUnstored, EILSEQ};
  // For A4 40 this is 0x100 + 35 * 157 + 0 = 5751, or 0x1677.
  return {2, 0x100 + (b0 - 0x81) * 157 + static_cast<uint32_t>(pos), kSentinelErrno};
}

TEST_P(DenseTest, TellingValues) {
  struct Case {
    unsigned char b0, b1;
    uint32_t wc;
  };
  // The rows sit on the edges: both sides of the gap between the trail ranges, the step from one
  // lead byte to the next, and the first and last codes of the final lead byte.
  static constexpr Case kCases[] = {
      {0x81, 0x40, 0x100}, {0x81, 0x7E, 0x13E},  {0x81, 0xA1, 0x13F},  {0x81, 0xFE, 0x19C},  {0x82, 0x40, 0x19D},
      {0x88, 0x62, 0x56D}, {0xA4, 0x40, 0x1677}, {0xFE, 0x40, 0x4DA9}, {0xFE, 0xFE, 0x4E45},
  };
  for (const Case &c : kCases) {
    const char in[2] = {static_cast<char>(c.b0), static_cast<char>(c.b1)};
    uint32_t wc = 0;
    EXPECT_EQ(mbtowc(nullptr, &wc, in, 2), 2);
    EXPECT_EQ(wc, c.wc) << std::hex << unsigned{c.b0} << " " << unsigned{c.b1};
    char out[2] = {};
    EXPECT_EQ(wctomb(nullptr, out, c.wc), 2);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), c.b0);
    EXPECT_EQ(static_cast<unsigned char>(out[1]), c.b1);
  }
}

// Every first and second byte, with 0 to 3 bytes available, storing and not.
TEST_P(DenseTest, EveryByteSequenceToCode) {
  std::vector<int> hits(kLastDense + 1, 0);
  for (unsigned b0 = 0; b0 < 256; ++b0) {
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      // The third byte is never part of a character, so n = 3 must give the same answer as n = 2.
      const char in[3] = {static_cast<char>(b0), static_cast<char>(b1), 'x'};
      for (size_t n = 0; n <= 3; ++n) {
        const Expect e = expected_mbtowc(b0, b1, n);
        for (bool store : {true, false}) {
          uint32_t wc = kUnstored;
          errno = kSentinelErrno;
          int r = mbtowc(nullptr, store ? &wc : nullptr, in, n);
          // errno is copied before anything else runs, as building a failure message could change
          // it.
          int err = errno;
          if (r != e.result || err != e.err || wc != (store ? e.wc : kUnstored)) {
            FAIL() << std::hex << "bytes " << b0 << " " << b1 << " n=" << n << " store=" << store << ": result "
                   << std::dec << r << " errno " << err << " wc 0x" << std::hex << wc;
          }
        }
        // Counting at n = 2 alone, outside the store loop, adds each byte pair once; n = 3
        // succeeds for the same pairs and would double the count.
        if (n == 2 && e.result == 2) ++hits[e.wc];
      }
    }
  }
  // The two-byte forms fill 0x100-0x4E45 once each: nothing is lost or shared.
  for (uint32_t wc = 0; wc <= kLastDense; ++wc) ASSERT_EQ(hits[wc], wc >= 0x100 ? 1 : 0) << std::hex << wc;
}

TEST_P(DenseTest, NullBytesOnlyAnswerZero) {
  uint32_t wc = kUnstored;
  errno = kSentinelErrno;
  EXPECT_EQ(mbtowc(nullptr, &wc, nullptr, 2), 0);
  EXPECT_EQ(wctomb(nullptr, nullptr, 0x100), 0);
  EXPECT_EQ(wctomb(nullptr, nullptr, 0xFFFFFFFF), 0);
  EXPECT_EQ(errno, kSentinelErrno);
  EXPECT_EQ(wc, kUnstored);
}

// Every code up to a little past the last one, then back to the same code.
TEST_P(DenseTest, EveryCodeToBytesAndBack) {
  for (uint32_t wc = 0; wc <= 0x4E50; ++wc) {
    // The third byte is a guard that must survive every call, since no code takes more than two
    // bytes. The other two show whether a failed call wrote anything.
    char out[3] = {'\x5a', '\x5a', '\x5a'};
    errno = kSentinelErrno;
    int r = wctomb(nullptr, out, wc);
    ASSERT_EQ(errno, kSentinelErrno) << std::hex << wc;
    ASSERT_EQ(out[2], '\x5a') << std::hex << wc;
    if (wc < 0x80) {
      ASSERT_EQ(r, 1) << std::hex << wc;
      ASSERT_EQ(static_cast<unsigned char>(out[0]), wc);
      ASSERT_EQ(out[1], '\x5a');
      continue;
    }
    // The codes between the single bytes and the first two-byte form have no encoding, just like
    // those past the end.
    if (wc < 0x100 || wc > kLastDense) {
      ASSERT_EQ(r, -1) << std::hex << wc;
      ASSERT_EQ(out[0], '\x5a') << "written on failure";
      ASSERT_EQ(out[1], '\x5a') << "written on failure";
      continue;
    }
    ASSERT_EQ(r, 2) << std::hex << wc;
    uint32_t back = kUnstored;
    ASSERT_EQ(mbtowc(nullptr, &back, out, 2), 2) << std::hex << wc;
    ASSERT_EQ(back, wc);
  }
}

TEST_P(DenseTest, CodesWithoutAFormFailWithoutErrno) {
  // These are both ends of the unused gap, the first code past the last, and large values that a
  // narrowing to 16 bits or a signed comparison would turn into something valid.
  for (uint32_t wc : {0x80u, 0xFFu, 0x4E46u, 0x10000u, 0x7FFFFFFFu, 0xFFFFFF00u, 0xFFFFFFFFu}) {
    char out[2] = {'\x5a', '\x5a'};
    errno = kSentinelErrno;
    EXPECT_EQ(wctomb(nullptr, out, wc), -1) << std::hex << wc;
    EXPECT_EQ(errno, kSentinelErrno);
    EXPECT_EQ(out[0], '\x5a');
    EXPECT_EQ(out[1], '\x5a');
  }
  char nul = '\x5a';
  // Code 0 is an ordinary one-byte character here, so the answer is 1; the answer 0 belongs to a
  // null output pointer.
  EXPECT_EQ(wctomb(nullptr, &nul, 0), 1);
  EXPECT_EQ(nul, '\0');
}

INSTANTIATE_TEST_SUITE_P(Pairs, DenseTest, ::testing::ValuesIn(hk::Pairs()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and rejects duplicates, so two pairs must not differ in
                           // punctuation alone. The cast is needed because isalnum is undefined
                           // for negative values.
                           for (char c : i.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
