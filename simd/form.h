// Which form of the vector runs this process uses: chosen once, on first use,
// from what the processor and the operating system report (cpuid, xgetbv),
// with no static constructor and nothing from libgcc, so that a module still
// needs only the C library. A test build may force a form (force_form).
#ifndef SIMD_FORM_H
#define SIMD_FORM_H

#include <stdint.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define HK_SIMD_X86 1
#endif

namespace simd {

// In order of preference; scalar runs everywhere.
enum class Form : int { scalar = 0, avx2 = 1, avx512 = 2 };
inline constexpr int FORM_COUNT = 3;

inline const char *form_name(Form f) {
  switch (f) {
    case Form::avx2: return "avx2";
    case Form::avx512: return "avx512";
    default: return "scalar";
  }
}

// The target attributes of each form's functions: the vector code compiles
// without global -m flags and runs only where detect() allowed it.
#define HK_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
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

// The best form this processor runs: AVX2 needs the OS to save the YMM
// state, AVX-512 the opmask and ZMM state too (XCR0 bits 1-2, 5-7).
inline Form detect() {
#if defined(HK_SIMD_X86)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return Form::scalar;
  const uint64_t xcr = detail::xcr0();
  if ((xcr & 0x6) != 0x6) return Form::scalar;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return Form::scalar;
  const bool avx2 = (b & bit_AVX2) && (b & bit_BMI) && (b & bit_BMI2);
  if (!avx2) return Form::scalar;
  const unsigned avx512_b = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
  const unsigned avx512_c = bit_AVX512VBMI | bit_AVX512VBMI2;
  if ((xcr & 0xE0) == 0xE0 && (b & avx512_b) == avx512_b && (c & avx512_c) == avx512_c) return Form::avx512;
  return Form::avx2;
#else
  return Form::scalar;
#endif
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

// Whether the processor runs form f (every form up to the best one).
inline bool runs(Form f) { return static_cast<int>(f) <= static_cast<int>(detect()); }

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
