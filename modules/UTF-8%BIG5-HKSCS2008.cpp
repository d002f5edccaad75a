// The UTF-8 to Big5-HKSCS-2008 pair: composing, as from UCS-4BE.
#include "modules/pair.h"

namespace {

struct Utf8ToBig5Hk : pair::Composing {};

}  // namespace

HK_PAIR_MODULE(sides::FromUtf8, sides::ToBig5Hk, Utf8ToBig5Hk)
