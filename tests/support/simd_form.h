// The form of the vector runs a test program's modules use: under
// HK_TEST_SIMD_FORM=<name> (set by the per-form CTest entries) every test
// build loaded gets the form of that name through its seam, and a form the
// module lacks or this processor cannot run skips the program's tests, saying
// so. The names are the module's own (hk_test_simd_form_name), so the program
// links none of the forms. The production builds have no seam and keep the
// best form.
#ifndef HK_TEST_SUPPORT_SIMD_FORM_H
#define HK_TEST_SUPPORT_SIMD_FORM_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hk {

// The requested form's name, or null for the default (the best the processor has).
inline const char *RequestedSimdForm() {
  const char *name = getenv("HK_TEST_SIMD_FORM");
  return name != nullptr && *name != 0 ? name : nullptr;
}

// The number the module gives the form of that name; -1 when it has none.
inline int SimdFormOf(void *handle, const char *name) {
  auto *name_of = reinterpret_cast<const char *(*)(int)>(dlsym(handle, "hk_test_simd_form_name"));
  if (name_of == nullptr) return -1;
  for (int f = 0; const char *n = name_of(f); ++f)
    if (strcmp(n, name) == 0) return f;
  return -1;
}

// Makes the requested form the module's; false when it has none of that name
// or the processor cannot run it.
inline bool SetSimdForm(void *handle, const char *name) {
  auto *set = reinterpret_cast<int (*)(int)>(dlsym(handle, "hk_test_set_simd_form"));
  const int f = SimdFormOf(handle, name);
  return set != nullptr && f >= 0 && set(f) == f;
}

inline void ApplySimdForm(void *handle) {
  const char *name = RequestedSimdForm();
  if (name != nullptr && handle != nullptr) SetSimdForm(handle, name);
}

struct SimdFormEnvironment : ::testing::Environment {
  void SetUp() override {
    const char *name = RequestedSimdForm();
    if (name == nullptr) return;
    // The first pair's test build says whether it has the form and the processor runs it.
    void *handle = dlopen(HK_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    const bool runs = handle != nullptr && SetSimdForm(handle, name);
    if (handle != nullptr) dlclose(handle);
    if (!runs) GTEST_SKIP() << "vector runs: form " << name << " not on this processor";
    printf("vector runs: %s\n", name);
  }
};

inline ::testing::Environment *const simd_form_environment =
    ::testing::AddGlobalTestEnvironment(new SimdFormEnvironment);

}  // namespace hk

#endif
