// A transliteration library for the allocation test: U+0E01 becomes "k",
// U+20AC becomes "EUR", everything else is declined.
#include <cstddef>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int transliterate(uint32_t *result, size_t *result_len,
                                                                    const uint32_t *src, size_t src_len) {
  if (src_len != 4) return 0;
  if (src[0] == 0x0E01) {
    result[0] = 'k';
    *result_len = 4;
    return 1;
  }
  if (src[0] == 0x20AC) {
    result[0] = 'E';
    result[1] = 'U';
    result[2] = 'R';
    *result_len = 12;
    return 1;
  }
  return 0;
}
