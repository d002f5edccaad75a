// What the common entry points need from the pair module.
#ifndef ICONV_COMMON_IMPL_H
#define ICONV_COMMON_IMPL_H

#include "generic_iconv/generic_iconv.h"

// The pair's conversion call: _generic_iconv, or an equivalent compiled for the pair.
size_t pair_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

// Of the input consumed up to pos, how many bytes end with the code points
// still held in the state (0 when the pair cannot tell).
size_t pair_held_input_bytes(const iconv_state *st, const char *begin, const char *pos);

#endif
