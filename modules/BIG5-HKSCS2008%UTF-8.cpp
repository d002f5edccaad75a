// The module of the pair: the binding in its header, the entry points from modules/pair.h.
#include "modules/BIG5-HKSCS2008%UTF-8.h"

HK_PAIR_MODULE(pairs::Big5HkToUtf8)
