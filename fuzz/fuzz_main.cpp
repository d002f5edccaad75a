// libFuzzer entry of one harness (HK_FUZZ_RUN), over the module objects
// linked into the program so that their coverage guides the fuzzing.
#include <stdio.h>
#include <stdlib.h>

#include "fuzz/harness.h"
#include "locale/zh_HK.BIG5HK.h"
#include "simd/form.h"

namespace {

const hkfuzz::Api api = {
    _icv_open,     _icv_open_attr,        _icv_iconv,           _generic_iconv, _icv_close, _icv_iconvctl,
    _icv_iconvstr, __mbtowc_dense_big5hk, __wctomb_dense_big5hk};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    // Every form of the vector runs, one per input by its first byte.
    if (size != 0) simd::force_form(simd::form_of_byte(data[0]));
    hkfuzz::HK_FUZZ_RUN(api, data, size);
  } catch (const hkfuzz::Failure &f) {
    fprintf(stderr, "FAULT: %s\n", f.what.c_str());
    abort();
  }
  return 0;
}
