// The form of the vector runs a test program's modules use: under
// HK_TEST_SIMD_FORM=<a form of simd/form.h's FORMS> (set by the per-form CTest entries)
// every test build loaded gets that form through its seam, and a form this
// processor lacks skips the program's tests, saying so. The production
// builds have no seam and keep the best form.
#ifndef HK_TEST_SUPPORT_SIMD_FORM_H
#define HK_TEST_SUPPORT_SIMD_FORM_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simd/form.h"

namespace hk {

// The requested form, or -1 for the default (the best the processor has).
inline int RequestedSimdForm() {
  const char *name = getenv("HK_TEST_SIMD_FORM");
  if (name == nullptr || *name == 0) return -1;
  for (int f = 0; f < simd::FORM_COUNT; ++f)
    if (strcmp(name, simd::form_name(static_cast<simd::Form>(f))) == 0) return f;
  return simd::FORM_COUNT;  // unknown: no processor has it
}

inline void ApplySimdForm(void *handle) {
  const int f = RequestedSimdForm();
  if (f < 0 || f >= simd::FORM_COUNT || handle == nullptr) return;
  if (auto *set = reinterpret_cast<int (*)(int)>(dlsym(handle, "hk_test_set_simd_form"))) set(f);
}

struct SimdFormEnvironment : ::testing::Environment {
  void SetUp() override {
    const int f = RequestedSimdForm();
    if (f < 0) return;
    if (f >= simd::FORM_COUNT || !simd::runs(static_cast<simd::Form>(f)))
      GTEST_SKIP() << "vector runs: form " << getenv("HK_TEST_SIMD_FORM") << " not on this processor";
    printf("vector runs: %s\n", simd::form_name(static_cast<simd::Form>(f)));
  }
};

inline ::testing::Environment *const simd_form_environment =
    ::testing::AddGlobalTestEnvironment(new SimdFormEnvironment);

}  // namespace hk

#endif
