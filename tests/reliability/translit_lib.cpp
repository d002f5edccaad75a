// A transliteration library for the tests: well-behaved for some code
// points, broken on purpose for others. Calls are counted so that tests can
// see whether the module asked at all.
#include <stddef.h>
#include <stdint.h>

extern "C" {

__attribute__((visibility("default"))) int hk_translit_calls = 0;
__attribute__((visibility("default"))) size_t hk_translit_last_src_len = 0;

__attribute__((visibility("default"))) int transliterate(uint32_t *result, size_t *result_len, const uint32_t *src,
                                                         size_t src_len) {
  __atomic_add_fetch(&hk_translit_calls, 1, __ATOMIC_RELAXED);
  __atomic_store_n(&hk_translit_last_src_len, src_len, __ATOMIC_RELAXED);
  auto put = [&](const char *s) {
    size_t n = 0;
    for (; s[n] != '\0' && n < 8; ++n) result[n] = static_cast<unsigned char>(s[n]);
    *result_len = 4 * n;
    return 1;
  };
  switch (src[0]) {
    case 0x20AC:  // euro sign
      return put("EUR");
    case 0x0E31:  // the most a result holds
      return put("ABCDEFGH");
    case 0x0E32:  // claims nine code points, writes eight
      put("ABCDEFGH");
      *result_len = 36;
      return 1;
    case 0x0E33:  // not a whole number of code points
      put("AB");
      *result_len = 6;
      return 1;
    case 0x0E34:
      *result_len = ~size_t{0};
      return 1;
    case 0x0E35:
      *result_len = size_t{1} << 40;
      return 1;
    case 0x0E36:  // nothing: the character vanishes
      *result_len = 0;
      return 1;
    case 0x0E37:  // declines
      return 0;
    case 0x0E38:  // one code point that Big5-HKSCS-2008 lacks
      result[0] = 'A';
      result[1] = 0x0E01;
      result[2] = 'B';
      *result_len = 12;
      return 1;
    case 0x0E39:  // says yes, leaves the length alone
      return 1;
    case 0x0E3A:
      put("ABCDEFGH");
      *result_len = 33;
      return 1;
    case 0x0E3B:  // private incs: one Big5 composite and one unknown
      result[0] = 0xFFFF0002u;
      result[1] = 0xFFFF0009u;
      *result_len = 8;
      return 1;
    default:
      return 0;
  }
}

}  // extern "C"
