// A transliteration library for the tests, loaded by the module through its
// own lookup once the test seam points it here. Its answers are chosen by
// input code point so that tests can drive every way the engine has to treat
// an answer: declines, empty results, short and full results, results the
// to-side cannot write, and answers that break the result-length contract.
// Calls are counted so that tests can see whether the module asked at all
// (the test process opens the same file and so sees the same counters).
#include <cstddef>
#include <cstdint>
#include <initializer_list>

extern "C" {

__attribute__((visibility("default"))) unsigned hk_translit_calls = 0;
__attribute__((visibility("default"))) uint32_t hk_translit_last_src = 0;
__attribute__((visibility("default"))) size_t hk_translit_last_len = 0;

__attribute__((visibility("default"))) int transliterate(uint32_t *result, size_t *result_len, const uint32_t *src,
                                                         size_t src_len) {
  __atomic_add_fetch(&hk_translit_calls, 1, __ATOMIC_RELAXED);
  __atomic_store_n(&hk_translit_last_len, src_len, __ATOMIC_RELAXED);
  if (src_len != 4) return 0;  // one code point per character in these pairs
  __atomic_store_n(&hk_translit_last_src, src[0], __ATOMIC_RELAXED);
  auto put = [&](std::initializer_list<uint32_t> cps) {
    size_t n = 0;
    for (uint32_t cp : cps) result[n++] = cp;
    *result_len = n * 4;
    return 1;
  };
  switch (src[0]) {
    case 0x20AC: return put({'E', 'U', 'R'});                           // euro sign
    case 0x2603: *result_len = 0; return 1;                             // vanishes
    case 0x0E01: return put({'k'});                                     // one code point
    case 0x0E02: return put({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});  // full area
    case 0x0E03: return put({0x20AC});                                  // to-side lacks it
    case 0x0E04:                                                        // claims 36 bytes
    case 0x0E32:                                                        // claims nine code points, writes eight
      for (uint32_t i = 0; i < 8; ++i) result[i] = 'A' + i;
      *result_len = 36;
      return 1;
    case 0x0E05:  // not whole code points
      result[0] = 'x';
      result[1] = 'y';
      *result_len = 6;
      return 1;
    case 0x0E06: return put({'a', 0x20AC, 'b'});                        // lacking one in the middle
    case 0x0E07: return put({'x', 0x4E00});                             // a two-byte character
    case 0x0E31: return put({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});  // the most a result holds
    case 0x0E33:                                                        // not a whole number of code points
      result[0] = 'A';
      result[1] = 'B';
      *result_len = 6;
      return 1;
    case 0x0E34: *result_len = ~size_t{0}; return 1;
    case 0x0E35: *result_len = size_t{1} << 40; return 1;
    case 0x0E36: *result_len = 0; return 1;       // nothing: the character vanishes
    case 0x0E37: return 0;                        // declines
    case 0x0E38: return put({'A', 0x0E01, 'B'});  // one code point the to-side lacks
    case 0x0E39: return 1;                        // says yes, leaves the length alone
    case 0x0E3A:
      for (uint32_t i = 0; i < 8; ++i) result[i] = 'A' + i;
      *result_len = 33;
      return 1;
    case 0x0E3B:  // private incs: one Big5 composite and one unknown
      result[0] = 0xFFFF0002u;
      result[1] = 0xFFFF0009u;
      *result_len = 8;
      return 1;
    default: return 0;
  }
}

}  // extern "C"
