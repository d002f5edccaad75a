// Test builds only: lets a test choose the form of the vector runs. A form
// below 0 only asks which one is active; one the processor cannot run is
// refused with -1 and changes nothing. hk_test_simd_form_name names form f
// (null past the last), so that a test program asks the module it loaded
// which forms it has rather than knowing them itself.
#include "simd/form.h"

extern "C" __attribute__((visibility("default"))) int hk_test_set_simd_form(int form) {
  if (form < 0) return static_cast<int>(simd::active_form());
  if (form >= simd::FORM_COUNT || !simd::force_form(static_cast<simd::Form>(form))) return -1;
  return form;
}

extern "C" __attribute__((visibility("default"))) const char *hk_test_simd_form_name(int form) {
  return form >= 0 && form < simd::FORM_COUNT ? simd::form_name(static_cast<simd::Form>(form)) : nullptr;
}
