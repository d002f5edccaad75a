// Against the host glibc's BIG5-HKSCS converter, exhaustively: every code
// point through each encoding pair (from UCS-4BE and from UTF-8), every byte
// and every two-byte code through each decoding pair. The outputs agree apart
// from the differences listed here, each for a reason of this module's own
// data or policy.
#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <string>
#include <vector>

#include "support/module.h"
#include "support/text.h"

namespace {

using open_fn = void *();
using iconv_fn = size_t(void *, char **, size_t *, char **, size_t *);
using close_fn = void(void *);

constexpr size_t kFailed = static_cast<size_t>(-1);

// One conversion: the call's result (or kFailed with err), then the flush's
// result, and all bytes written by both.
struct Outcome {
  size_t result = 0;
  int err = 0;
  size_t flush = 0;
  std::string bytes;
  bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
  os << "{result " << static_cast<long long>(o.result);
  if (o.result == kFailed) os << " errno " << o.err;
  os << ", flush " << static_cast<long long>(o.flush) << ", bytes";
  for (unsigned char c : o.bytes) os << ' ' << std::hex << unsigned{c} << std::dec;
  return os << '}';
}

// Converts `in` alone and flushes.
template <typename Conv>
Outcome convert(Conv &&conv, const std::string &in) {
  std::string inbuf = in;
  char out[32];
  char *ip = inbuf.data(), *op = out;
  size_t il = inbuf.size(), ol = sizeof out;
  Outcome o;
  errno = 0;
  o.result = conv(&ip, &il, &op, &ol);
  if (o.result == kFailed) o.err = errno;
  // The flush writes a letter held back for a possible combining mark.
  o.flush = conv(nullptr, nullptr, &op, &ol);
  o.bytes.assign(out, static_cast<size_t>(op - out));
  return o;
}

Outcome converted(std::string bytes) {
  Outcome o;
  o.bytes = std::move(bytes);
  return o;
}

Outcome question_mark() {
  Outcome o;
  o.result = 4;
  o.bytes = "?";
  return o;
}

// Values the module reads as illegal input: surrogates, U+FFFE, U+FFFF and
// anything above 0x7FFFFFFF. glibc rejects them too.
bool illegal_ucs4(uint32_t cp) {
  return (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x7FFFFFFF;
}

std::string two_bytes(uint32_t code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

// A code point whose module output differs from glibc's: what each writes.
struct Difference {
  Outcome module;
  Outcome glibc;
  const char *reason;
};

std::map<uint32_t, Difference> differences() {
  Outcome rejected;
  rejected.result = kFailed;
  rejected.err = EILSEQ;
  std::map<uint32_t, Difference> d;
  // Box drawing with two codes: the module writes the code its binary search
  // reaches first; glibc always writes the 0xF9xx code.
  const char *group = "code point with two codes; the module's table order and search pick the other";
  for (auto [cp, mine, theirs] : {std::tuple{0x255Eu, 0xA2A5u, 0xF9E9u}, std::tuple{0x2561u, 0xA2A7u, 0xF9EBu},
                                  std::tuple{0x256Au, 0xA2A6u, 0xF9EAu}, std::tuple{0x256Fu, 0xA2A3u, 0xF9FDu},
                                  std::tuple{0x2570u, 0xA2A2u, 0xF9FCu}})
    d[cp] = {converted(two_bytes(mine)), converted(two_bytes(theirs)), group};
  // glibc knows the composite codes only as letter + combining mark.
  for (auto [cp, code] : {std::pair{0xF325u, 0x8862u}, std::pair{0xF327u, 0x8864u}, std::pair{0xF344u, 0x88A3u},
                          std::pair{0xF346u, 0x88A5u}})
    d[cp] = {converted(two_bytes(code)), rejected, "private-use code point of a composite code"};
  d[0xFFFD] = {converted(two_bytes(0xA15A)), rejected, "the module keeps U+FFFD rows for codes without a character"};
  d[0xFEFF] = {converted(""), rejected, "the module's reader drops a leading byte-order mark"};
  // glibc writes U+0080 as the lone byte 0x80, which is no Big5 character.
  d[0x80] = {question_mark(), converted("\x80"), "no Big5 code; unmappable characters become \"?\""};
  // glibc drops the language tags silently.
  for (uint32_t cp = 0xE0000; cp <= 0xE007F; ++cp)
    d[cp] = {question_mark(), converted(""), "tag character without a code becomes \"?\""};
  return d;
}

// One encoding pair against glibc's converter from the same encoding: the
// production build and the test build that converts through the generic
// engine alone.
class DifferentialTest : public hk::ModuleTest {
 protected:
  void SetUp() override {
    hk::ModuleTest::SetUp();
    from = hk::FromEnc(GetParam().pair);
    glibc = iconv_open("BIG5-HKSCS", from == hk::Enc::Utf8 ? "UTF-8" : "UCS-4BE");
    if (glibc == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "glibc has no BIG5-HKSCS converter";
    open = m().open;
    conv = m().iconv;
    close = m().close;
    ASSERT_TRUE(open && conv && close);
    cd = open();
    ASSERT_NE(cd, nullptr);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
  }
  void TearDown() override {
    if (cd != nullptr && cd != reinterpret_cast<void *>(-1)) close(cd);
    if (glibc != reinterpret_cast<iconv_t>(-1)) iconv_close(glibc);
  }

  std::string input(uint32_t cp) const { return hk::Encode(from, {cp}); }
  Outcome by_module(uint32_t cp) {
    return convert([this](char **i, size_t *il, char **o, size_t *ol) { return conv(cd, i, il, o, ol); }, input(cp));
  }
  Outcome by_glibc(uint32_t cp) {
    return convert([this](char **i, size_t *il, char **o, size_t *ol) { return iconv(glibc, i, il, o, ol); },
                   input(cp));
  }
  // What the module's reader rejects: surrogates always (in UTF-8 their
  // three-byte form is illegal); U+FFFE, U+FFFF and above 0x7FFFFFFF in UCS-4.
  bool illegal(uint32_t cp) const {
    if (from == hk::Enc::Utf8) return cp >= 0xD800 && cp <= 0xDFFF;
    return illegal_ucs4(cp);
  }
  // The module's default for an unmappable character: "?" counted as its input bytes.
  Outcome unmappable(uint32_t cp) const {
    Outcome o = question_mark();
    o.result = input(cp).size();
    return o;
  }

  // Compares one code point; returns false (after a failure) on mismatch.
  bool compare(uint32_t cp, const std::map<uint32_t, Difference> &diff, std::map<std::string, int> &tally) {
    Outcome mine = by_module(cp), theirs = by_glibc(cp);
    auto it = diff.find(cp);
    if (it != diff.end()) {
      ++tally["listed difference"];
      Outcome want = it->second.module;
      if (want == question_mark()) want = unmappable(cp);
      if (mine == want && theirs == it->second.glibc) return true;
      ADD_FAILURE() << std::hex << "U+" << cp << " (" << it->second.reason << "): module " << mine << ", expected "
                    << want << "; glibc " << theirs << ", expected " << it->second.glibc;
      return false;
    }
    if (theirs.result == kFailed && !illegal(cp)) {
      // glibc has no code for it.
      ++tally["unmappable"];
      if (mine == unmappable(cp)) return true;
      ADD_FAILURE() << std::hex << "U+" << cp << " unmappable: module " << mine << ", glibc " << theirs;
      return false;
    }
    ++tally[theirs.result == kFailed ? "illegal" : "same bytes"];
    if (mine == theirs) return true;
    ADD_FAILURE() << std::hex << "U+" << cp << ": module " << mine << ", glibc " << theirs;
    return false;
  }

  hk::Enc from = hk::Enc::Ucs4be;
  iconv_t glibc = reinterpret_cast<iconv_t>(-1);
  open_fn *open = nullptr;
  iconv_fn *conv = nullptr;
  close_fn *close = nullptr;
  void *cd = nullptr;
};

TEST_P(DifferentialTest, EveryCodePointAgreesWithGlibcApartFromListedDifferences) {
  const auto diff = differences();
  std::map<std::string, int> tally;
  int mismatches = 0;
  for (uint32_t cp = 0; cp < 0x110000 && mismatches < 20; ++cp) mismatches += !compare(cp, diff, tally);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(tally["listed difference"], static_cast<int>(diff.size()));
  // 128 ASCII plus the distinct code points of the table apart from those
  // listed (18456 - 10).
  EXPECT_EQ(tally["same bytes"], 128 + 18446);
  // The surrogates, and in UCS-4 U+FFFE and U+FFFF.
  const int illegal = from == hk::Enc::Utf8 ? 2048 : 2048 + 2;
  EXPECT_EQ(tally["illegal"], illegal);
  EXPECT_EQ(tally["unmappable"], 0x110000 - 128 - 18446 - illegal - static_cast<int>(diff.size()));
}

// Beyond Unicode: up to 0x7FFFFFFF the module reads a character it cannot
// map; above, it and glibc both reject the input. The private incs must not
// be accepted as input.
using Ucs4DifferentialTest = DifferentialTest;

TEST_P(Ucs4DifferentialTest, ValuesAboveUnicode) {
  const auto diff = differences();
  std::map<std::string, int> tally;
  for (uint32_t cp : {0x110000u, 0x10FFFFu + 0x10000u, 0x1FFFFFu, 0x200000u, 0x3FFFFFFu, 0x4000000u, 0x7FFFFFFEu,
                      0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu, 0xFFFEFFFFu, 0xFFFF0000u, 0xFFFF0001u, 0xFFFF0002u,
                      0xFFFF0003u, 0xFFFFFFFEu, 0xFFFFFFFFu})
    compare(cp, diff, tally);
  EXPECT_EQ(tally["unmappable"], 8);
  EXPECT_EQ(tally["illegal"], 9);
}

std::vector<hk::Target> encoders() {
  std::vector<hk::Target> v;
  for (const char *pair : {"UCS-4BE@BIG5-HKSCS2008", "UTF-8@BIG5-HKSCS2008"})
    if (hk::HasPair(pair))
      for (hk::Build b : {hk::Build::Production, hk::Build::Generic}) v.push_back({pair, b});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Modules, DifferentialTest, ::testing::ValuesIn(encoders()), hk::TargetName);
INSTANTIATE_TEST_SUITE_P(Modules, Ucs4DifferentialTest,
                         ::testing::ValuesIn(hk::Targets({hk::Build::Production, hk::Build::Generic})), hk::TargetName);

// Decoding: every byte alone and every two-byte code through the decoding
// pairs against glibc's converter from BIG5-HKSCS to the same encoding.
class DecoderDifferentialTest : public hk::ModuleTest {
 protected:
  void SetUp() override {
    hk::ModuleTest::SetUp();
    to = hk::ToEnc(GetParam().pair);
    glibc = iconv_open(to == hk::Enc::Utf8 ? "UTF-8" : "UCS-4BE", "BIG5-HKSCS");
    if (glibc == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "glibc has no BIG5-HKSCS converter";
    cd = m().open();
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
  }
  void TearDown() override {
    if (cd != nullptr && cd != reinterpret_cast<void *>(-1)) m().close(cd);
    if (glibc != reinterpret_cast<iconv_t>(-1)) iconv_close(glibc);
  }
  Outcome by_module(const std::string &in) {
    return convert([this](char **i, size_t *il, char **o, size_t *ol) { return m().iconv(cd, i, il, o, ol); }, in);
  }
  Outcome by_glibc(const std::string &in) {
    return convert([this](char **i, size_t *il, char **o, size_t *ol) { return iconv(glibc, i, il, o, ol); }, in);
  }
  hk::Enc to = hk::Enc::Ucs4be;
  iconv_t glibc = reinterpret_cast<iconv_t>(-1);
  void *cd = nullptr;
};

bool trail_byte(unsigned t) { return (t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE); }

TEST_P(DecoderDifferentialTest, EveryByteAndTwoByteCodeAgreesWithGlibcApartFromListedDifferences) {
  Outcome rejected;
  rejected.result = kFailed;
  rejected.err = EILSEQ;
  // By input code (a lone byte as itself).
  const std::map<unsigned, Difference> diff = {
      {0x80,
       {rejected, converted(to == hk::Enc::Utf8 ? "\xC2\x80" : std::string("\0\0\0\x80", 4)),
        "0x80 is no Big5 byte; glibc passes it through as U+0080"}},
      {0xA15A,
       {converted(to == hk::Enc::Utf8 ? "\xEF\xBF\xBD" : std::string("\0\0\xFF\xFD", 4)), rejected,
        "the code the module writes for U+FFFD reads back as U+FFFD"}},
  };
  std::map<std::string, int> tally;
  int mismatches = 0;
  auto check = [&](const std::string &in, unsigned code) {
    const Outcome mine = by_module(in), theirs = by_glibc(in);
    auto it = diff.find(code);
    if (it != diff.end()) {
      ++tally["listed difference"];
      if (mine == it->second.module && theirs == it->second.glibc) return;
      ADD_FAILURE() << std::hex << "0x" << code << " (" << it->second.reason << "): module " << mine << ", expected "
                    << it->second.module << "; glibc " << theirs << ", expected " << it->second.glibc;
      ++mismatches;
      return;
    }
    ++tally[theirs.result == kFailed ? (theirs.err == EINVAL ? "incomplete" : "illegal") : "decoded"];
    if (mine == theirs) return;
    if (++mismatches <= 20) ADD_FAILURE() << std::hex << "0x" << code << ": module " << mine << ", glibc " << theirs;
  };
  for (unsigned b = 0; b < 0x100; ++b) check(std::string(1, static_cast<char>(b)), b);
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
      if (trail_byte(trail)) check(two_bytes(lead << 8 | trail), lead << 8 | trail);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(tally["listed difference"], static_cast<int>(diff.size()));
  // ASCII; the 18459 codes of one code point and the four composites.
  EXPECT_EQ(tally["decoded"], 128 + 18459 + 4);
  // A lead byte alone.
  EXPECT_EQ(tally["incomplete"], 0xFE - 0x81 + 1);
  // 0xFF; the codes without a character, six of the U+FFFD codes among them
  // (0xA15A is a listed difference).
  EXPECT_EQ(tally["illegal"], 1 + 126 * 157 - 18459 - 4 - 1);
}

std::vector<hk::Target> decoders() {
  std::vector<hk::Target> v;
  for (const char *pair : {"BIG5-HKSCS2008@UCS-4BE", "BIG5-HKSCS2008@UTF-8"})
    if (hk::HasPair(pair))
      for (hk::Build b : {hk::Build::Production, hk::Build::Generic}) v.push_back({pair, b});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Modules, DecoderDifferentialTest, ::testing::ValuesIn(decoders()), hk::TargetName);

}  // namespace
