// The plain runs in the form this process chose (simd/form.h): AVX-512 where
// the processor has VBMI2, the scalar forms elsewhere. There is no AVX2 form
// of these: without byte compress and permute, gathers cost about as much
// per element as the scalar loads they would replace.
#ifndef SIMD_RUNS_H
#define SIMD_RUNS_H

#include "simd/avx512.h"
#include "simd/form.h"
#include "simd/scalar.h"

namespace simd {

#if defined(HK_SIMD_X86)
#define HK_SIMD_PICK(fn, ...) (active_form() == Form::avx512 ? avx512::fn(__VA_ARGS__) : scalar::fn(__VA_ARGS__))
#else
#define HK_SIMD_PICK(fn, ...) scalar::fn(__VA_ARGS__)
#endif

template <bool BigEndian>
inline Progress big5_to_utf32(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  return HK_SIMD_PICK(big5_to_utf32<BigEndian>, in, n, out, room, nul_stops);
}
inline Progress big5_to_utf8(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  return HK_SIMD_PICK(big5_to_utf8, in, n, out, room, nul_stops);
}
inline Progress utf8_to_big5(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  return HK_SIMD_PICK(utf8_to_big5, in, n, out, room, nul_stops);
}
template <bool BigEndian>
inline Progress ucs4_to_big5(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  return HK_SIMD_PICK(ucs4_to_big5<BigEndian>, in, n, out, room, nul_stops);
}

#undef HK_SIMD_PICK

// Whether a fast run's side has a vector form (`vector`, with the plain runs'
// signature); a run without one takes the steps alone.
template <class Side>
inline constexpr bool has_vector = requires {
  Side::vector;
};

// Whether a fast run calls the vector forms (asked once per call: with the
// scalar form chosen, the runs are exactly the scalar ones), and those forms.
#if defined(HK_SIMD_X86)
inline bool vector_runs() { return active_form() == Form::avx512; }
namespace vector = avx512;
#else
inline bool vector_runs() { return false; }
namespace vector = scalar;
#endif

}  // namespace simd

#endif
