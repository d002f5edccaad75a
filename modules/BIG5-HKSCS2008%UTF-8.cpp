// The Big5-HKSCS-2008 to UTF-8 pair: decoding, composites to letter and mark.
#include "modules/decoding.h"
#include "modules/pair.h"

namespace {

struct Big5HkToUtf8 : pair::Decomposing<decoding::big5hk_inc_to_code_point> {};

}  // namespace

HK_PAIR_MODULE(sides::FromBig5Hk, sides::ToUtf8, Big5HkToUtf8)
