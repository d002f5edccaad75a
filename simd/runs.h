// The plain runs in the form this process chose (simd/form.h, one row of
// FORMS per form). AVX-512 has a form where the processor has VBMI2; there
// is no AVX2 form: without byte compress and permute, gathers cost about as
// much per element as the scalar loads they would replace, and the ASCII
// steps the scalar runs share are SSE2 already (simd/ascii.h).
#ifndef SIMD_RUNS_H
#define SIMD_RUNS_H

#include "simd/form.h"

namespace simd {

template <bool BigEndian>
inline Progress big5_to_utf32(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  const FormRuns &f = active_runs();
  return (BigEndian ? f.big5_to_utf32be : f.big5_to_utf32le)(in, n, out, room, nul_stops);
}
inline Progress big5_to_utf8(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  return active_runs().big5_to_utf8(in, n, out, room, nul_stops);
}
inline Progress utf8_to_big5(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  return active_runs().utf8_to_big5(in, n, out, room, nul_stops);
}
template <bool BigEndian>
inline Progress ucs4_to_big5(const unsigned char *in, size_t n, unsigned char *out, size_t room, bool nul_stops) {
  const FormRuns &f = active_runs();
  return (BigEndian ? f.ucs4be_to_big5 : f.ucs4le_to_big5)(in, n, out, room, nul_stops);
}

// Whether a fast run's side has a vector form (`vector`, the FormRuns member
// of its direction); a run without one takes the steps alone.
template <class Side>
inline constexpr bool has_vector = requires {
  Side::vector;
};

// Whether a fast run calls the vector form (asked once per call: with the
// scalar form chosen, the steps alone are the scalar run, with nothing of a
// vector form's in their loop).
inline bool vector_runs() { return active_form() != Form::scalar; }

}  // namespace simd

#endif
