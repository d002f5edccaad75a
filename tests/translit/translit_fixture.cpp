// A transliteration library whose answers are chosen by input code point, so
// tests can drive every way the engine has to treat an answer: declines,
// empty results, short and full results, results the to-side cannot write,
// and answers that break the result-length contract.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

extern "C" {
// Observed by tests (the module loads this same file, so the test process
// sees the same copy through dlopen of the path).
__attribute__((visibility("default"))) unsigned hk_translit_calls;
__attribute__((visibility("default"))) uint32_t hk_translit_last_src;
__attribute__((visibility("default"))) size_t hk_translit_last_len;

__attribute__((visibility("default"))) int transliterate(uint32_t *result, size_t *result_len,
                                                         const uint32_t *src, size_t src_len) {
  ++hk_translit_calls;
  hk_translit_last_len = src_len;
  if (src_len != 4) return 0;  // one code point per character in this pair
  hk_translit_last_src = src[0];
  auto put = [&](std::initializer_list<uint32_t> cps) {
    size_t n = 0;
    for (uint32_t cp : cps) result[n++] = cp;
    *result_len = n * 4;
    return 1;
  };
  switch (src[0]) {
    case 0x20AC: return 0;                                   // declines
    case 0x2603: *result_len = 0; return 1;                  // vanishes
    case 0x0E01: return put({'k'});                          // one code point
    case 0x0E02: return put({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});  // full area
    case 0x0E03: return put({0x20AC});                       // to-side lacks it
    case 0x0E04:                                             // claims 36 bytes
      for (uint32_t i = 0; i < 8; ++i) result[i] = 'A' + i;
      *result_len = 36;
      return 1;
    case 0x0E05:                                             // not whole code points
      result[0] = 'x';
      result[1] = 'y';
      *result_len = 6;
      return 1;
    case 0x0E06: return put({'a', 0x20AC, 'b'});             // lacking one in the middle
    case 0x0E07: return put({'x', 0x4E00});                  // a two-byte character
    default: return 0;
  }
}
}
