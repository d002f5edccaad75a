// Which form of the vector runs this process uses: chosen once, on first use,
// from what the processor and the operating system report (cpuid, xgetbv),
// with no static constructor and nothing from libgcc, so that a module still
// needs only the C library. A test build may force a form (force_form).
#ifndef SIMD_FORM_H
#define SIMD_FORM_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define HK_SIMD_X86 1
#endif

namespace simd {

// Bytes read, bytes written and characters converted.
struct Progress {
  size_t read;
  size_t written;
  size_t chars;
};

// A plain run (simd/scalar.h says what each direction's takes).
using Run = Progress (*)(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops);

// One form of the plain runs: its name (what the tests print), whether this
// processor and its operating system run it, and a run per direction.
struct FormRuns {
  const char *name;
  bool (*supported)();
  Run big5_to_utf32be, big5_to_utf32le, big5_to_utf8, utf8_to_big5, ucs4be_to_big5, ucs4le_to_big5;
};

// Each form's row is defined in its own file (simd/<form>.cpp).
extern const FormRuns scalar_form;
#if defined(HK_SIMD_X86)
extern const FormRuns avx512_form;
#endif

// The forms, scalar first and the rest in rising preference: the last one
// the processor runs is the one a process uses. A new form is a new file,
// simd/<name>.cpp with the row named <name> (the build and the per-form
// tests find it by that name), and a row here.
inline constexpr const FormRuns *FORMS[] = {
    &scalar_form,
#if defined(HK_SIMD_X86)
    &avx512_form,
#endif
};
inline constexpr int FORM_COUNT = sizeof FORMS / sizeof FORMS[0];

// A form by its place in FORMS.
enum class Form : int { scalar = 0 };

inline const char *form_name(Form f) { return FORMS[static_cast<int>(f)]->name; }

// The target attributes of each form's functions: the vector code compiles
// without global -m flags and runs only where detect() allowed it.
#define HK_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt")))

#if defined(HK_SIMD_X86)
namespace detail {

inline uint64_t xcr0() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return static_cast<uint64_t>(hi) << 32 | lo;
}

}  // namespace detail
#endif

#if defined(HK_SIMD_X86)
// Whether the processor has AVX-512 F, BW, VL, VBMI and VBMI2 (with AVX2,
// BMI and BMI2) and the OS saves the YMM, opmask and ZMM state (XCR0 bits
// 1-2 and 5-7).
inline bool has_avx512() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
  const uint64_t xcr = detail::xcr0();
  if ((xcr & 0xE6) != 0xE6) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const unsigned want_b = bit_AVX2 | bit_BMI | bit_BMI2 | bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
  const unsigned want_c = bit_AVX512VBMI | bit_AVX512VBMI2;
  return (b & want_b) == want_b && (c & want_c) == want_c;
}
#endif

// The form this processor prefers: the last of FORMS that it runs.
inline Form detect() {
  int f = FORM_COUNT - 1;
  while (f > 0 && !FORMS[f]->supported()) --f;
  return static_cast<Form>(f);
}

namespace detail {

// -1 until first use; constant-initialised, so no guard and no constructor.
// Two threads that race on first use store the same value.
inline std::atomic<int> &active_slot() {
  static constinit std::atomic<int> slot{-1};
  return slot;
}

}  // namespace detail

inline Form active_form() {
  int f = detail::active_slot().load(std::memory_order_relaxed);
  if (f < 0) [[unlikely]] {
    f = static_cast<int>(detect());
    detail::active_slot().store(f, std::memory_order_relaxed);
  }
  return static_cast<Form>(f);
}

// Whether the processor runs form f.
inline bool runs(Form f) { return FORMS[static_cast<int>(f)]->supported(); }

// The runs of the form this process uses.
inline const FormRuns &active_runs() { return *FORMS[static_cast<int>(active_form())]; }

// For tests: makes f the active form; false (and no change) when the
// processor cannot run it.
inline bool force_form(Form f) {
  if (!runs(f)) return false;
  detail::active_slot().store(static_cast<int>(f), std::memory_order_relaxed);
  return true;
}

// For fuzzers: the form an input's byte picks (the byte modulo the forms),
// the best one the processor runs where it lacks that one.
inline Form form_of_byte(uint8_t b) {
  const Form f = static_cast<Form>(b % FORM_COUNT);
  return runs(f) ? f : detect();
}

}  // namespace simd

#endif
