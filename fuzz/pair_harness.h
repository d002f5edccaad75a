// Fuzz harness of the UTF-8 and decoding pair modules, shared by their
// libFuzzer programs (the pair's objects linked in, the reverse pair loaded
// with dlopen) and any replay of the committed inputs. It throws
// hkfuzz::Failure when a property breaks.
#ifndef HK_FUZZ_PAIR_HARNESS_H
#define HK_FUZZ_PAIR_HARNESS_H

#include <stddef.h>
#include <stdint.h>

#include "fuzz/harness.h"
#include "generic_iconv/generic_iconv.h"

namespace hkfuzz {

struct PairApi {
  void *(*open_attr)(int, void *);
  size_t (*iconv)(void *, char **, size_t *, char **, size_t *);
  size_t (*generic_iconv)(iconv_state *, char **, size_t *, char **, size_t *);
  void (*close)(void *);
  size_t (*iconvstr)(char *, size_t *, char *, size_t *, int);
  const code_pair *tab;  // unicode_big5hk2008_tab
};

enum class Side { UCS4BE, UTF8, BIG5 };

struct PairUnderTest {
  PairApi fwd;  // the pair fuzzed
  Side from, to;
  PairApi back;  // the pair of the other direction over the same Unicode side
};

// Streamed _icv_iconv under any split and output room against one call, the
// same calls through _generic_iconv, the one-shot call, and the lossless hex
// round trip through the other direction.
void run_pair(const PairUnderTest &p, const uint8_t *data, size_t size);

}  // namespace hkfuzz

#endif
