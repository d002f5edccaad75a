// The module of the pair: the binding in its header, the entry points from modules/pair.h.
#include "modules/UTF-8%BIG5-HKSCS2008.h"

HK_PAIR_MODULE(pairs::Utf8ToBig5Hk)
