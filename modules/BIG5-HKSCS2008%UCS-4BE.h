// The Big5-HKSCS-2008 to UCS-4BE pair: decoding, composites to letter and mark.
#ifndef MODULES_BIG5_HKSCS2008_UCS_4BE_H
#define MODULES_BIG5_HKSCS2008_UCS_4BE_H

#include "modules/decoding.h"
#include "modules/pair.h"

namespace pairs {

struct Big5HkToUcs4Be : pair::Decomposing<decoding::big5hk_inc_to_code_point> {
  using From = sides::FromBig5Hk;
  using To = sides::ToUcs4Be;
};

}  // namespace pairs

#endif
