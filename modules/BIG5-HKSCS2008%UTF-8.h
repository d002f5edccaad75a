// The Big5-HKSCS-2008 to UTF-8 pair: decoding, composites to letter and mark.
#ifndef MODULES_BIG5_HKSCS2008_UTF_8_H
#define MODULES_BIG5_HKSCS2008_UTF_8_H

#include "modules/decoding.h"
#include "modules/pair.h"

namespace pairs {

struct Big5HkToUtf8 : pair::Decomposing<decoding::big5hk_inc_to_code_point> {
  using From = sides::FromBig5Hk;
  using To = sides::ToUtf8;
};

}  // namespace pairs

#endif
