// A library at the transliteration path that lacks the "transliterate" symbol.
#include <cstddef>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int transliteration(uint32_t *, size_t *, const uint32_t *, size_t) {
  return 1;
}
