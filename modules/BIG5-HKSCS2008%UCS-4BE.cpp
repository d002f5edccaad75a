// The Big5-HKSCS-2008 to UCS-4BE pair: decoding, composites to letter and mark.
#include "modules/decoding.h"
#include "modules/pair.h"

namespace {

struct Big5HkToUcs4Be : pair::Decomposing<decoding::big5hk_inc_to_code_point> {};

}  // namespace

HK_PAIR_MODULE(sides::FromBig5Hk, sides::ToUcs4Be, Big5HkToUcs4Be)
