// The Big5-HKSCS-2008 to UCS-4BE pair: decoding, composites to letter and mark.
#ifndef MODULES_BIG5_HKSCS2008_UCS_4BE_H
#define MODULES_BIG5_HKSCS2008_UCS_4BE_H

#include "modules/decoding.h"

namespace pairs {

// Code points as four bytes, most significant first.
using Ucs4BeOut = decoding::WordOut<true>;

struct Big5HkToUcs4Be : decoding::Decoder<sides::ToUcs4Be, Ucs4BeOut> {};

}  // namespace pairs

#endif
