/* What the common entry points need from the pair module. */
#ifndef ICONV_COMMON_IMPL_H
#define ICONV_COMMON_IMPL_H

#include "generic_iconv/generic_iconv.h"

/* The pair's conversion call: _generic_iconv, or an equivalent compiled for the pair. */
size_t pair_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

#endif
