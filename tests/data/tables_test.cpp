// The mapping tables as the module exports them: what rows they hold, and
// what the search over them finds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "encodings/big5hkscs2008_tables.h"
#include "support/module.h"

namespace {

// A symbol of the installed module.
template <class T>
T *symbol(const char *name) {
  return hk::Symbol<T>(hk::LoadModule(HK_MODULE_PATH), name);
}

// The length comes from the header while the rows come from the loaded module, so the module must
// be built from the same tables or the loops below read the wrong number of rows.
constexpr int kRows = UNICODE_BIG5HK2008_TAB_LEN;

// Pointers into the loaded module, valid only while it stays loaded. main maps code points to
// codes; pinc maps private incs to composite codes, and pinc_back maps those codes back to incs.
struct Tables {
  const code_pair *main = nullptr;
  const code_pair *reverse = nullptr;
  const code_pair *pinc = nullptr;
  const code_pair *pinc_back = nullptr;
};

const Tables &tables() {
  // The symbols are looked up once, on the first call, and shared by the tests that follow.
  static const Tables t = {
      symbol<const code_pair>("unicode_big5hk2008_tab"),
      symbol<const code_pair>("big5hk2008_unicode_tab"),
      symbol<const code_pair>("pinc_hkscs2008_tab"),
      symbol<const code_pair>("hkscs2008_pinc_tab"),
  };
  return t;
}

// Gives each test its own copy of the four pointers. A null pointer fails an assertion in SetUp,
// and the test body is then not run, so the tests can index the tables without checking again.
class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t = tables();
    ASSERT_NE(t.main, nullptr);
    ASSERT_NE(t.reverse, nullptr);
    ASSERT_NE(t.pinc, nullptr);
    ASSERT_NE(t.pinc_back, nullptr);
  }
  // The code the conversion writes for cp, 0 for none.
  uint32_t code_of(uint32_t cp) const {
    int i = find_code_pair(t.main, kRows, cp);
    return i < 0 ? 0 : t.main[i].value;
  }
  Tables t;
};

TEST_F(TablesTest, RowsAscendWithinTheKnownRange) {
  // Ascending order is what the binary search depends on. Equal neighbours are allowed because
  // some code points have several rows.
  for (int i = 1; i < kRows; ++i) ASSERT_LE(t.main[i - 1].key, t.main[i].key) << "row " << i;
  EXPECT_EQ(t.main[0].key, 0xA2u);
  EXPECT_EQ(t.main[0].value, 0xA246u);
  EXPECT_EQ(t.main[kRows - 1].key, 0x2F9D4u);
  EXPECT_EQ(t.main[kRows - 1].value, 0x8FF0u);
  int bmp = 0, plane2 = 0;
  for (int i = 0; i < kRows; ++i) {
    bmp += t.main[i].key <= 0xFFFF;
    plane2 += t.main[i].key >= 0x20000 && t.main[i].key <= 0x2FFFF;
  }
  // The two counts add up to 18470, the whole table, so no row lies in another plane. They also
  // place the first plane 2 row at index 16757.
  EXPECT_EQ(bmp, 16757);
  EXPECT_EQ(plane2, 1713);
}

TEST_F(TablesTest, ValuesAreDistinctTwoByteCodes) {
  std::set<uint32_t> seen;
  for (int i = 0; i < kRows; ++i) {
    uint32_t v = t.main[i].value, lead = v >> 8, trail = v & 0xFF;
    EXPECT_TRUE(lead >= 0x87 && lead <= 0xFE && ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE)))
        << std::hex << "row " << std::dec << i << " value 0x" << std::hex << v;
    // insert reports false for a code seen before. With distinct codes, each code belongs to
    // exactly one code point, even where a code point has several codes.
    EXPECT_TRUE(seen.insert(v).second) << "code 0x" << std::hex << v << " twice";
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kRows));
}

TEST_F(TablesTest, NoRowForAsciiLatin1ControlsOrCombiningMarks) {
  for (int i = 0; i < kRows; ++i) {
    uint32_t cp = t.main[i].key;
    EXPECT_GE(cp, 0xA2u) << "row " << i;
    EXPECT_FALSE(cp >= 0x300 && cp <= 0x36F) << "combining mark U+" << std::hex << cp;
  }
}

TEST_F(TablesTest, RowsPerBig5Range) {
  struct Range {
    uint32_t first, last;
    int rows;
  };
  static constexpr Range kRanges[] = {
      {0x8740, 0xA0FE, 3846}, {0xA140, 0xA3BF, 408}, {0xA440, 0xC67E, 5401}, {0xC6A1, 0xC8FE, 359},
      {0xC940, 0xF9D5, 7652}, {0xF9D6, 0xF9FE, 41},  {0xFA40, 0xFEFE, 763},
  };
  int total = 0;
  for (const Range &r : kRanges) {
    int n = 0;
    // Codes compare as plain numbers, so a range also spans values with impossible trail bytes;
    // these add nothing. For 0xA140 to 0xA3BF the count is 157 + 157 + 94 = 408.
    for (int i = 0; i < kRows; ++i) n += t.main[i].value >= r.first && t.main[i].value <= r.last;
    EXPECT_EQ(n, r.rows) << std::hex << "0x" << r.first << "-0x" << r.last;
    total += n;
  }
  // The ranges do not overlap, so a matching total shows that no code falls between or outside
  // them.
  EXPECT_EQ(total, kRows);
}

TEST_F(TablesTest, RowsPerLeadByte) {
  // Lead bytes with fewer codes than the full 157; a lead byte from 0x87 to 0xFE that is absent
  // here must be full.
  static const std::map<uint32_t, int> kShort = {
      {0x87, 125}, {0x88, 73},  {0x89, 143}, {0x8A, 146}, {0x8B, 154}, {0x8C, 151}, {0x8D, 156}, {0x8E, 150},
      {0x8F, 151}, {0x90, 153}, {0x91, 156}, {0x92, 150}, {0x94, 155}, {0x95, 156}, {0x96, 154}, {0x9B, 149},
      {0x9C, 148}, {0x9D, 154}, {0x9E, 151}, {0x9F, 144}, {0xA0, 142}, {0xA3, 94},  {0xC6, 151}, {0xC8, 114},
      {0xFA, 152}, {0xFB, 153}, {0xFC, 152}, {0xFD, 153}, {0xFE, 153},
  };
  int per_lead[256] = {};
  // The index stays below 256 because the values are two-byte codes.
  for (int i = 0; i < kRows; ++i) ++per_lead[t.main[i].value >> 8];
  for (uint32_t lead = 0; lead < 256; ++lead) {
    int want = 0;
    // A full lead byte has 63 trail bytes from 0x40 to 0x7E and 94 from 0xA1 to 0xFE, 157
    // together. Lead bytes outside the range must have no rows.
    if (lead >= 0x87 && lead <= 0xFE) want = kShort.count(lead) ? kShort.at(lead) : 157;
    EXPECT_EQ(per_lead[lead], want) << "lead 0x" << std::hex << lead;
  }
}

TEST_F(TablesTest, RowsPerBlockWithFirstAndLast) {
  struct Block {
    uint32_t from, to;
    int rows;
    uint32_t first, last;
  };
  static constexpr Block kBlocks[] = {
      {0x00A0, 0x024F, 52, 0x00A2, 0x01DC},       {0x0250, 0x02FF, 15, 0x0250, 0x02D9},
      {0x0370, 0x03FF, 48, 0x0391, 0x03C9},       {0x0400, 0x04FF, 66, 0x0401, 0x0451},
      {0x1E00, 0x1EFF, 4, 0x1EBE, 0x1EC1},        {0x2000, 0x2BFF, 185, 0x2013, 0x273D},
      {0x2E80, 0x2FDF, 29, 0x2E80, 0x2F33},       {0x3000, 0x303F, 31, 0x3000, 0x3029},
      {0x3040, 0x30FF, 176, 0x3041, 0x30FE},      {0x3100, 0x33FF, 66, 0x3105, 0x33D5},
      {0x3400, 0x4DBF, 574, 0x3435, 0x4D9C},      {0x4E00, 0x9FFF, 15352, 0x4E00, 0x9FCB},
      {0xE000, 0xF8FF, 4, 0xF325, 0xF346},        {0xF900, 0xFAFF, 3, 0xF907, 0xFA0D},
      {0xFE30, 0xFE4F, 27, 0xFE30, 0xFE4F},       {0xFE50, 0xFE6F, 23, 0xFE50, 0xFE6B},
      {0xFF00, 0xFFEF, 95, 0xFF01, 0xFFED},       {0xFFF0, 0xFFFF, 7, 0xFFFD, 0xFFFD},
      {0x20000, 0x2A6DF, 1701, 0x20021, 0x2A6A9}, {0x2A700, 0x2B73F, 1, 0x2ADFF, 0x2ADFF},
      {0x2F800, 0x2FA1F, 11, 0x2F825, 0x2F9D4},
  };
  int total = 0;
  // Rows are counted, not distinct code points: the last BMP block has 7 rows, yet its first and
  // last are both U+FFFD. Taking the first and last match as lowest and highest relies on the
  // ascending order.
  for (const Block &b : kBlocks) {
    int n = 0;
    uint32_t first = 0, last = 0;
    for (int i = 0; i < kRows; ++i) {
      uint32_t cp = t.main[i].key;
      if (cp < b.from || cp > b.to) continue;
      if (n++ == 0) first = cp;
      last = cp;
    }
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << b.from << "-U+" << b.to);
    EXPECT_EQ(n, b.rows);
    EXPECT_EQ(first, b.first);
    EXPECT_EQ(last, b.last);
    total += n;
  }
  EXPECT_EQ(total, kRows);
}

// A code point with several rows: codes lists their values in row order, and yields is the one the
// search lands on.
struct Group {
  uint32_t cp;
  int first_row;
  std::vector<uint32_t> codes;
  uint32_t yields;
};

const std::vector<Group> &groups() {
  // Which code wins follows from the row numbers and the table length. With 18470 rows, the search
  // for 0x2550 probes rows 9234, 4616, 2307, 1153, 576 and then 287, the first of its group. For
  // 0xFFFD it narrows to rows 16739 to 16773 and probes 16756, the last of the seven. Adding or
  // removing rows anywhere can therefore change the code that is written.
  static const std::vector<Group> g = {
      {0x2550, 287, {0xF9F9, 0xA2A4}, 0xF9F9},
      {0x255E, 302, {0xA2A5, 0xF9E9}, 0xA2A5},
      {0x2561, 306, {0xF9EB, 0xA2A7}, 0xA2A7},
      {0x256A, 316, {0xA2A6, 0xF9EA}, 0xA2A6},
      {0x256D, 320, {0xF9FA, 0xA27E}, 0xF9FA},
      {0x256E, 322, {0xA2A1, 0xF9FB}, 0xF9FB},
      {0x256F, 324, {0xF9FD, 0xA2A3}, 0xA2A3},
      {0x2570, 326, {0xF9FC, 0xA2A2}, 0xA2A2},
      {0xFFFD, 16750, {0xA1C5, 0xA1C3, 0xA2CC, 0xA2CE, 0xA1FE, 0xA240, 0xA15A}, 0xA15A},
  };
  return g;
}

TEST_F(TablesTest, GroupsOfEqualCodePointsStandInOrderAtTheirRows) {
  for (const Group &g : groups()) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << g.cp);
    ASSERT_GT(g.first_row, 0);
    // The rows just before and just after must hold other code points, which shows that the listed
    // group is complete.
    EXPECT_NE(t.main[g.first_row - 1].key, g.cp);
    for (size_t j = 0; j < g.codes.size(); ++j) {
      EXPECT_EQ(t.main[g.first_row + j].key, g.cp);
      EXPECT_EQ(t.main[g.first_row + j].value, g.codes[j]) << "row " << g.first_row + j;
    }
    EXPECT_NE(t.main[g.first_row + g.codes.size()].key, g.cp);
    EXPECT_EQ(code_of(g.cp), g.yields);
  }
}

TEST_F(TablesTest, OnlyTheGroupsRepeatACodePoint) {
  std::map<uint32_t, int> rows_of;
  for (int i = 0; i < kRows; ++i) ++rows_of[t.main[i].key];
  std::set<uint32_t> repeated;
  int repeated_rows = 0;
  for (auto [cp, n] : rows_of)
    if (n > 1) repeated.insert(cp), repeated_rows += n;
  std::set<uint32_t> want;
  for (const Group &g : groups()) want.insert(g.cp);
  EXPECT_EQ(repeated, want);
  // Eight code points with two rows and U+FFFD with seven: 8 * 2 + 7 = 23.
  EXPECT_EQ(repeated_rows, 23);
}

TEST_F(TablesTest, GroupCodesOtherThanTheFoundOneAreNeverProduced) {
  std::set<uint32_t> produced;
  for (int i = 0; i < kRows; ++i) produced.insert(code_of(t.main[i].key));
  // The 23 group rows yield only 9 codes, one for each group: 18470 - 23 + 9 = 18456.
  EXPECT_EQ(produced.size(), static_cast<size_t>(kRows - 23 + 9));
  for (uint32_t code : {0xA2A4u, 0xF9E9u, 0xF9EBu, 0xF9EAu, 0xA27Eu, 0xA2A1u, 0xF9FDu, 0xF9FCu, 0xA1C5u, 0xA1C3u,
                        0xA2CCu, 0xA2CEu, 0xA1FEu, 0xA240u})
    EXPECT_EQ(produced.count(code), 0u) << "0x" << std::hex << code;
}

TEST_F(TablesTest, TellingRows) {
  struct Row {
    uint32_t cp, code;
  };
  // The composite codes sit among those of ordinary letters: 0x8862 and 0x8864 have private-use
  // code points, while 0x8863, 0x8865 and 0x8866 belong to U+1EBE, U+1EC0 and U+00CA.
  static constexpr Row kRowsTold[] = {
      {0x00A2, 0xA246}, {0x2F9D4, 0x8FF0}, {0x3000, 0xA140}, {0x4E00, 0xA440},  {0x00CA, 0x8866},
      {0x00EA, 0x88A7}, {0x1EBE, 0x8863},  {0x1EBF, 0x88A4}, {0x1EC0, 0x8865},  {0x1EC1, 0x88A6},
      {0xF325, 0x8862}, {0xF327, 0x8864},  {0xF344, 0x88A3}, {0xF346, 0x88A5},  {0xF907, 0x8BF8},
      {0xFA0C, 0xC94A}, {0xFA0D, 0xDDFC},  {0xFFED, 0xF9FE}, {0x20021, 0x9C71}, {0x2ADFF, 0x87DC},
  };
  for (const Row &r : kRowsTold) EXPECT_EQ(code_of(r.cp), r.code) << "U+" << std::hex << r.cp;
  // These include both neighbours of the table's key range, 0xA1 and 0x2F9D5, two combining marks
  // and a private inc, none of which may be found in the main table.
  for (uint32_t cp : {0x0u, 0x41u, 0x80u, 0xA1u, 0x304u, 0x30Cu, 0x2F9D5u, 0x30000u, 0xFFFF0000u, 0xFFFFFFFFu})
    EXPECT_EQ(code_of(cp), 0u) << "U+" << std::hex << cp;
}

TEST_F(TablesTest, CompositeCodesHaveOnlyTheirPrivateUseRow) {
  static const std::map<uint32_t, uint32_t> kPrivate = {
      {0x8862, 0xF325}, {0x8864, 0xF327}, {0x88A3, 0xF344}, {0x88A5, 0xF346}};
  std::map<uint32_t, int> seen;
  for (int i = 0; i < kRows; ++i) {
    auto it = kPrivate.find(t.main[i].value);
    if (it == kPrivate.end()) continue;
    EXPECT_EQ(t.main[i].key, it->second);
    ++seen[it->first];
  }
  // Four entries mean that each composite code was met; ValuesAreDistinctTwoByteCodes rules out a
  // second row for one.
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(TablesTest, PrivateIncTablesAndTheirSearch) {
  static constexpr code_pair kPinc[] = {
      {0xFFFF0000, 0x88A3}, {0xFFFF0001, 0x88A5}, {0xFFFF0002, 0x8862}, {0xFFFF0003, 0x8864}};
  // Holds the same pairs as kPinc but sorted by code, because each table must ascend by its own
  // key to be searched. The pair of 0xFFFF0000 and 0x88A3 is row 0 there and row 2 here.
  static constexpr code_pair kBack[] = {
      {0x8862, 0xFFFF0002}, {0x8864, 0xFFFF0003}, {0x88A3, 0xFFFF0000}, {0x88A5, 0xFFFF0001}};
  for (int i = 0; i < PINC_HKSCS2008_TAB_LEN; ++i) {
    EXPECT_EQ(t.pinc[i].key, kPinc[i].key);
    EXPECT_EQ(t.pinc[i].value, kPinc[i].value);
    EXPECT_EQ(t.pinc_back[i].key, kBack[i].key);
    EXPECT_EQ(t.pinc_back[i].value, kBack[i].value);
  }
  for (const code_pair &p : kPinc) {
    int i = find_code_pair(t.pinc, PINC_HKSCS2008_TAB_LEN, p.key);
    ASSERT_GE(i, 0);
    int j = find_code_pair(t.pinc_back, PINC_HKSCS2008_TAB_LEN, t.pinc[i].value);
    ASSERT_GE(j, 0);
    EXPECT_EQ(t.pinc_back[j].value, p.key) << "round trip of 0x" << std::hex << p.key;
  }
  // One past the last inc, and the code of plain U+00CA, which is no composite.
  EXPECT_EQ(find_code_pair(t.pinc, PINC_HKSCS2008_TAB_LEN, 0xFFFF0004), -1);
  EXPECT_EQ(find_code_pair(t.pinc_back, PINC_HKSCS2008_TAB_LEN, 0x8866), -1);
}

TEST_F(TablesTest, ReverseTableIsAPlaceholder) {
  EXPECT_EQ(t.reverse[0].key, 0u);
  EXPECT_EQ(t.reverse[0].value, 0u);
  // Real codes find nothing in this table, so it cannot serve for decoding.
  for (uint32_t code : {0xA440u, 0x8140u, 0xFEFEu, 0x8862u})
    EXPECT_EQ(find_code_pair(t.reverse, BIG5HK2008_UNICODE_TAB_LEN, code), -1) << std::hex << code;
}

// The generated table and the data file it came from agree row for row.
TEST_F(TablesTest, MatchesTheDataFile) {
  std::ifstream in(HK_SOURCE_DIR "/data/BIG5-HKSCS2008.txt");
  ASSERT_TRUE(in) << "data/BIG5-HKSCS2008.txt";
  // Keyed by code, since a code point such as U+FFFD occurs on several lines and would overwrite
  // itself as a key.
  std::map<uint32_t, uint32_t> file;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned code = 0, cp = 0;
    // A line such as "0xA440 U+4E00" gives two numbers; text after them is ignored.
    ASSERT_EQ(std::sscanf(line.c_str(), "0x%x U+%x", &code, &cp), 2) << line;
    ASSERT_TRUE(file.emplace(code, cp).second) << line;
  }
  // With equal sizes and distinct codes in the table, finding each row in the file also proves
  // that the file has no line the table lacks.
  ASSERT_EQ(file.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    auto it = file.find(t.main[i].value);
    ASSERT_NE(it, file.end()) << "row " << i;
    EXPECT_EQ(it->second, t.main[i].key) << "code 0x" << std::hex << t.main[i].value;
  }
}

}  // namespace
