// The UTF-8 to Big5-HKSCS-2008 pair: composing, as from UCS-4BE.
#ifndef MODULES_UTF_8_BIG5_HKSCS2008_H
#define MODULES_UTF_8_BIG5_HKSCS2008_H

#include "modules/pair.h"

namespace pairs {

struct Utf8ToBig5Hk : pair::Composing {
  using From = sides::FromUtf8;
  using To = sides::ToBig5Hk;
};

}  // namespace pairs

#endif
