// The AVX-512 form's row (simd/avx512.h), on x86 only.
#include "simd/avx512.h"

#if defined(HK_SIMD_X86)
namespace simd {

constinit const FormRuns avx512_form = {
    "avx512",
    has_avx512,
    avx512::big5_to_utf32<true>,
    avx512::big5_to_utf32<false>,
    avx512::big5_to_utf8,
    avx512::utf8_to_big5,
    avx512::ucs4_to_big5<true>,
    avx512::ucs4_to_big5<false>,
};

}  // namespace simd
#endif
