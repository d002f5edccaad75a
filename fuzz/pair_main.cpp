// libFuzzer entry of one pair (its objects linked in, so that their coverage
// guides the fuzzing); the pair of the other direction, for the round trip,
// is the built module loaded as a host loads it. HK_FUZZ_FROM and HK_FUZZ_TO
// name the pair's sides, HK_FUZZ_BACK the other module's file.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "encodings/big5hkscs2008_tables.h"
#include "fuzz/pair_harness.h"
#include "simd/form.h"

namespace {

template <typename T>
T sym(void *h, const char *name) {
  void *p = dlsym(h, name);
  if (p == nullptr) {
    fprintf(stderr, "%s: no symbol %s\n", HK_FUZZ_BACK, name);
    abort();
  }
  T t;
  memcpy(&t, &p, sizeof p);
  return t;
}

hkfuzz::PairApi load_back() {
  // Local binding: the loaded module keeps its own entry points apart from the linked pair's.
  void *h = dlopen(HK_FUZZ_BACK, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    fprintf(stderr, "dlopen %s: %s\n", HK_FUZZ_BACK, dlerror());
    abort();
  }
  return {sym<void *(*)(int, void *)>(h, "_icv_open_attr"),
          sym<size_t (*)(void *, char **, size_t *, char **, size_t *)>(h, "_icv_iconv"),
          sym<size_t (*)(iconv_state *, char **, size_t *, char **, size_t *)>(h, "_generic_iconv"),
          sym<void (*)(void *)>(h, "_icv_close"),
          sym<size_t (*)(char *, size_t *, char *, size_t *, int)>(h, "_icv_iconvstr"),
          sym<const code_pair *>(h, "unicode_big5hk2008_tab")};
}

const hkfuzz::PairUnderTest &pair() {
  static const hkfuzz::PairUnderTest p = {
      {_icv_open_attr, _icv_iconv, _generic_iconv, _icv_close, _icv_iconvstr, unicode_big5hk2008_tab},
      hkfuzz::Side::HK_FUZZ_FROM,
      hkfuzz::Side::HK_FUZZ_TO,
      load_back()};
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    // Every form of the vector runs, one per input by its first byte.
    if (size != 0) simd::force_form(simd::form_of_byte(data[0]));
    hkfuzz::run_pair(pair(), data, size);
  } catch (const hkfuzz::Failure &f) {
    fprintf(stderr, "FAULT: %s\n", f.what.c_str());
    abort();
  }
  return 0;
}
