// The scalar form's row: what every processor runs.
#include "simd/scalar.h"

namespace simd {

namespace {
bool always() { return true; }
}  // namespace

constinit const FormRuns scalar_form = {
    "scalar",
    always,
    scalar::big5_to_utf32<true>,
    scalar::big5_to_utf32<false>,
    scalar::big5_to_utf8,
    scalar::utf8_to_big5,
    scalar::ucs4_to_big5<true>,
    scalar::ucs4_to_big5<false>,
};

}  // namespace simd
