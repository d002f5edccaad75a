// Big5-HKSCS-2008's direct converter from an inc to its code point, which the
// decoding pairs give the engine: every inc form against the encoding's own
// decoding of a code.
#include <gtest/gtest.h>

#include <cstdint>

#include "encodings/BIG5-HKSCS2008.h"

namespace {

struct Case {
  uint32_t inc;
  int result;
  uint32_t cp;  // what dest holds when result is 1
};

TEST(Big5HkIncToCodePoint, KnownIncs) {
  const uint32_t composite = enc::big5hk::composite_private_inc(0x8862);
  ASSERT_NE(composite, 0u);
  const Case cases[] = {
      {0x00, 1, 0x00},
      {0x41, 1, 0x41},
      {0x7F, 1, 0x7F},
      {0xA140, 1, 0x3000},                               // ideographic space
      {0xA440, 1, 0x4E00},                               // the first common Han character
      {enc::big5hk::ucs4_to_big5hk(0xFFFD), 1, 0xFFFD},  // reads back as written
      {0x8140, -1, 0},                                   // below the table
      {0xA3FE, -1, 0},                                   // a gap in it
      {composite, 1, composite},                         // left for the engine to expand
      {INC_PRIVATE_BASE, 1, INC_PRIVATE_BASE},
  };
  for (const Case &c : cases) {
    uint32_t dest = 0xDEADBEEF;
    ASSERT_EQ(enc::big5hk::inc_to_code_point(&dest, c.inc), c.result) << std::hex << c.inc;
    if (c.result == 1) {
      EXPECT_EQ(dest, c.cp) << std::hex << c.inc;
    } else {
      EXPECT_EQ(dest, 0xDEADBEEF) << std::hex << c.inc;
    }
  }
}

// Every two-byte inc: the code point a decoder reads for its code, -1 where
// it reads none (the composites included: their incs are private).
TEST(Big5HkIncToCodePoint, EveryTwoByteCodeAsTheDecoderReadsIt) {
  for (uint32_t code = 0x8000; code <= 0xFFFF; ++code) {
    const uint32_t want = enc::big5hk::decoded_code_point(code);
    uint32_t dest = 0;
    const int r = enc::big5hk::inc_to_code_point(&dest, code);
    ASSERT_EQ(r, want != 0 ? 1 : -1) << std::hex << code;
    if (r == 1) {
      ASSERT_EQ(dest, want) << std::hex << code;
    }
  }
}

}  // namespace
