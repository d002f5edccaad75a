// The binary search and the static index over the main table, compiled into
// this program directly.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "encodings/big5hkscs2008_tables.h"

namespace {

// Checks find_code_pair on the real main table and on small made-up ones, then holds the static
// index to the same answers. searched_code turns a search result into a code, with 0 for a miss,
// so that it can be compared directly with big5hk_index_lookup, which also answers 0. The index
// tests take the search as their reference, so a failure in the FindCodePair tests puts their
// expected values in doubt as well.
constexpr int kRows = UNICODE_BIG5HK2008_TAB_LEN;

uint32_t searched_code(uint32_t cp) {
  int i = find_code_pair(unicode_big5hk2008_tab, kRows, cp);
  return i < 0 ? 0 : unicode_big5hk2008_tab[i].value;
}

TEST(FindCodePair, MainTableEdgeCases) {
  struct Case {
    uint32_t cp, code;
  };
  // Some code points here have several rows (0x2550, 0x256E, 0x2570, 0xFFFD), so their code
  // depends on which row is probed first. Of the misses, 0x00A1 and 0x2F9D5 lie just outside the
  // first and last keys.
  static constexpr Case kCases[] = {
      {0x00A2, 0xA246}, {0x2F9D4, 0x8FF0}, {0x0080, 0},      {0x00A1, 0},       {0x2F9D5, 0},
      {0x30000, 0},     {0x2550, 0xF9F9},  {0x256E, 0xF9FB}, {0x2570, 0xA2A2},  {0xFFFD, 0xA15A},
      {0xF325, 0x8862}, {0x00CA, 0x8866},  {0x0304, 0},      {0x20021, 0x9C71}, {0x2ADFF, 0x87DC},
      {0x0000, 0},      {0x7FFFFFFF, 0},   {0x80000000, 0},  {0xFFFF0002, 0},   {0xFFFFFFFF, 0},
  };
  for (const Case &c : kCases) EXPECT_EQ(searched_code(c.cp), c.code) << "U+" << std::hex << c.cp;
  // The two end rows are reached only when the range has shrunk to a single row, so a loop that
  // stopped one step early would miss them.
  EXPECT_EQ(find_code_pair(unicode_big5hk2008_tab, kRows, 0xA2), 0);
  EXPECT_EQ(find_code_pair(unicode_big5hk2008_tab, kRows, 0x2F9D4), kRows - 1);
}

// Equal keys: the result is the first row the probes reach, with the
// midpoint rounded down.
TEST(FindCodePair, EqualKeysGiveTheFirstRowProbed) {
  struct Case {
    std::vector<uint32_t> keys;
    uint32_t key;
    int index;
  };
  // The first row probed need not be the lowest: in {1, 9, 9, 9, 9, 9} the first midpoint is (0 +
  // 5) / 2 = 2, so row 1 is never looked at. In {1, 2, 3, 9, 9} row 2 holds 3, the range becomes 3
  // to 4, and row 3 is the answer.
  const Case kCases[] = {
      {{7, 7}, 7, 0},          {{1, 7, 7, 7}, 7, 1},       {{7, 7, 7, 9}, 7, 1},
      {{1, 2, 3, 9, 9}, 9, 3}, {{1, 9, 9, 9, 9, 9}, 9, 2}, {{1, 2, 3, 4, 5, 6, 7, 8, 8}, 8, 7},
  };
  for (const Case &c : kCases) {
    std::vector<code_pair> tab;
    for (uint32_t k : c.keys) tab.push_back({k, static_cast<uint32_t>(tab.size())});
    EXPECT_EQ(find_code_pair(tab.data(), static_cast<int>(tab.size()), c.key), c.index)
        << "table of " << tab.size() << " rows, key " << c.key;
  }
}

// Keys compare as unsigned numbers, so keys from 0x80000000 up (the private
// incs among them) sort above the small ones.
TEST(FindCodePair, KeysCompareUnsigned) {
  // The first probe is row 2. Compared as signed, 0x80000000 would be negative, and a search for
  // key 1 would turn right and miss.
  static constexpr code_pair kTab[] = {{1, 10}, {0x7FFFFFFF, 11}, {0x80000000, 12}, {0xFFFF0000, 13}, {0xFFFFFFFF, 14}};
  constexpr int n = sizeof kTab / sizeof kTab[0];
  for (int i = 0; i < n; ++i) EXPECT_EQ(find_code_pair(kTab, n, kTab[i].key), i) << std::hex << kTab[i].key;
  for (uint32_t k : {0u, 2u, 0x80000001u, 0xFFFEFFFFu, 0xFFFFFFFEu})
    EXPECT_EQ(find_code_pair(kTab, n, k), -1) << std::hex << k;
}

// A one-row table between two inaccessible pages: any probe besides the one
// row would fault.
TEST(FindCodePair, OneRowMakesOneProbe) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *mem = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto *base = static_cast<char *>(mem);
  ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
  // The row before at_start and the row after at_end both lie in protected pages, so a stray read
  // on either side stops the test.
  auto *at_start = reinterpret_cast<code_pair *>(base + page);
  auto *at_end = reinterpret_cast<code_pair *>(base + 2 * page) - 1;
  *at_start = {100, 1};
  *at_end = {100, 2};
  for (code_pair *tab : {at_start, at_end}) {
    EXPECT_EQ(find_code_pair(tab, 1, 100), 0);
    EXPECT_EQ(find_code_pair(tab, 1, 99), -1);
    EXPECT_EQ(find_code_pair(tab, 1, 101), -1);
    EXPECT_EQ(find_code_pair(tab, 1, 0), -1);
    EXPECT_EQ(find_code_pair(tab, 1, 0xFFFFFFFF), -1);
  }
  munmap(mem, 3 * page);
}

TEST(FindCodePair, PlaceholderAndPrivateIncTables) {
  EXPECT_EQ(find_code_pair(big5hk2008_unicode_tab, BIG5HK2008_UNICODE_TAB_LEN, 0xA440), -1);
  EXPECT_EQ(find_code_pair(big5hk2008_unicode_tab, BIG5HK2008_UNICODE_TAB_LEN, 0), 0);
  for (uint32_t inc = 0xFFFF0000; inc <= 0xFFFF0003; ++inc) {
    int i = find_code_pair(pinc_hkscs2008_tab, PINC_HKSCS2008_TAB_LEN, inc);
    // A miss is -1, so the index must be checked before it is used on the table.
    ASSERT_GE(i, 0);
    int j = find_code_pair(hkscs2008_pinc_tab, PINC_HKSCS2008_TAB_LEN, pinc_hkscs2008_tab[i].value);
    ASSERT_GE(j, 0);
    EXPECT_EQ(hkscs2008_pinc_tab[j].value, inc);
  }
}

// The index must answer exactly as the search does, groups included.
TEST(StaticIndex, EqualsTheSearchForEveryCodePoint) {
  uint32_t mismatches = 0;
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    uint32_t want = searched_code(cp);
    uint32_t got = big5hk_index_lookup(cp);
    if (got != want && ++mismatches <= 10)
      ADD_FAILURE() << std::hex << "U+" << cp << ": index 0x" << got << ", search 0x" << want;
  }
  EXPECT_EQ(mismatches, 0u);
  for (uint32_t cp : {0x2F9FFu, 0x2FA00u, 0x2FFFFu, 0x30000u, 0x10000u, 0x1FFFFu, 0x110000u, 0x7FFFFFFFu, 0x80000000u,
                      0xFFFEFFFFu, 0xFFFF0000u, 0xFFFF0003u, 0xFFFFFFFFu}) {
    EXPECT_EQ(big5hk_index_lookup(cp), 0u) << std::hex << cp;
    EXPECT_EQ(searched_code(cp), 0u) << std::hex << cp;
  }
}

// Plane 1 shares the BMP's slots, so it must have no codes; the slot past
// the last (read by a four-byte gather of the last) is 0.
TEST(StaticIndex, SlotsCoverEveryCodePointWithACode) {
  for (uint32_t cp = 0x10000; cp < 0x20000; ++cp) EXPECT_EQ(searched_code(cp), 0u) << std::hex << cp;
  for (uint32_t cp = 0x30000; cp < 0x110000; ++cp) EXPECT_EQ(searched_code(cp), 0u) << std::hex << cp;
  EXPECT_EQ(big5hk_encode_index[BIG5HK_ENCODE_SLOTS], 0u);
}

}  // namespace
