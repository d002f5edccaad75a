// Bare loops: for each direction the least a converter must do per character
// (read, look up, write), with no bounds checks, no validation and no state,
// as the limit the modules are measured against. Their tables are built at
// start-up from the mapping table the module exports.
#ifndef HK_BENCH_BARE_H
#define HK_BENCH_BARE_H

#include <stddef.h>
#include <stdint.h>

namespace hkbench {

struct CodePair {
  uint32_t key;
  uint32_t value;
};

constexpr int TAB_LEN = 18470;

// The table's own search, so the bare loops' tables give what the module
// gives for the code points that have several rows.
int search(const CodePair *tab, int n, uint32_t key);

// Fills the tables of every loop below from the code point to code table.
void build_bare_tables(const CodePair *tab);

// Each converts n input bytes into out and returns the bytes written. Output
// room: two bytes per character to Big5, four to UCS-4BE or UTF-8, and four
// more at the end.
using BareLoop = size_t (*)(const unsigned char *in, size_t n, unsigned char *out);
size_t bare_ucs4be_to_big5(const unsigned char *in, size_t n, unsigned char *out);
size_t bare_utf8_to_big5(const unsigned char *in, size_t n, unsigned char *out);
size_t bare_big5_to_ucs4be(const unsigned char *in, size_t n, unsigned char *out);
size_t bare_big5_to_utf8(const unsigned char *in, size_t n, unsigned char *out);

}  // namespace hkbench

#endif
