// Big5-HKSCS-2008's direct converter from an inc to its code point, which the
// decoding pairs give the engine: every inc form against the encoding's own
// decoding of a code. And the composite rows: the exported engine table and
// the private-inc tables, both made from the generated rows, agree.
#include <gtest/gtest.h>

#include <cstdint>

#include "encodings/BIG5-HKSCS2008.h"
#include "modules/composites.h"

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

// The exported table exactly as hosts read it: letter, mark, two, private inc.
TEST(Big5HkComposites, ExportedTableRows) {
  const uint32_t want[][3] = {
      {0x00EA, 0x0304, 0xFFFF0000},
      {0x00EA, 0x030C, 0xFFFF0001},
      {0x00CA, 0x0304, 0xFFFF0002},
      {0x00CA, 0x030C, 0xFFFF0003},
  };
  static_assert(sizeof want / sizeof want[0] == UNICODE_COMP_HK_TAB_LEN);
  for (size_t i = 0; i < UNICODE_COMP_HK_TAB_LEN; ++i) {
    const comp_row &row = unicode_comp_hk_tab[i];
    EXPECT_EQ(row.code_points[0], want[i][0]) << i;
    EXPECT_EQ(row.code_points[1], want[i][1]) << i;
    EXPECT_EQ(row.code_points[2], 0u) << i;
    EXPECT_EQ(row.code_points[3], 0u) << i;
    EXPECT_EQ(row.count, 2u) << i;
    EXPECT_EQ(row.private_inc, want[i][2]) << i;
  }
}

// Each generated row's code and private inc are the private-inc tables' pair.
TEST(Big5HkComposites, RowsAgreeWithThePrivateIncTables) {
  for (const enc::big5hk::CompositeRow &r : enc::big5hk::COMPOSITE_ROWS) {
    EXPECT_EQ(enc::big5hk::private_inc_code(r.private_inc), r.code) << std::hex << r.code;
    EXPECT_EQ(enc::big5hk::composite_private_inc(r.code), r.private_inc) << std::hex << r.code;
    const comp_row *row = hk::composite_row(r.private_inc);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(hk::composite_of(r.letter, r.mark), r.private_inc);
    EXPECT_TRUE(hk::may_start_composite(r.letter));
  }
}

}  // namespace
