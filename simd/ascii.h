// The ASCII steps of the fast runs in one home: SSE2 where the target has it
// (every x86-64 processor), the scalar forms elsewhere (see simd/scalar_ascii.h).
#ifndef SIMD_ASCII_H
#define SIMD_ASCII_H

#if defined(__SSE2__)
#include "simd/sse2.h"
#else
#include "simd/scalar_ascii.h"
#endif

namespace simd::ascii {

#if defined(__SSE2__)
namespace form = simd::sse2;
#else
namespace form = simd::scalar;
#endif

using form::ascii_run;
using form::copy16;
using form::narrow8;
using form::widen16;
using form::widen16_halves;

}  // namespace simd::ascii

#endif
