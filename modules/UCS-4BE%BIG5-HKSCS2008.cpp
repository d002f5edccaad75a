// The module of the pair: the binding in its header, the entry points from modules/pair.h.
#include "modules/UCS-4BE%BIG5-HKSCS2008.h"

HK_PAIR_MODULE(pairs::Ucs4BeToBig5Hk)
