// A library at the transliteration path that lacks "transliterate".
#include <stddef.h>
#include <stdint.h>

extern "C" __attribute__((visibility("default"))) int transliteration(uint32_t *, size_t *, const uint32_t *, size_t) {
  return 1;
}
