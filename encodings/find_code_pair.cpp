// The one binary search over code_pair rows.
#include "encodings/big5hkscs2008_tables.h"

// Among equal keys it returns the first row its probes reach, so the order of
// such rows in a table is part of what the table means.
extern "C" int find_code_pair(const code_pair *tab, int n, uint32_t key) {
  int32_t lo = 0;
  int32_t hi = n - 1;
  do {
    int32_t mid = lo + (hi - lo) / 2;
    uint32_t k = tab[mid].key;
    if (key < k) {
      hi = mid - 1;
    } else if (key > k) {
      lo = mid + 1;
    } else {
      return mid;
    }
  } while (lo <= hi);
  return -1;
}
