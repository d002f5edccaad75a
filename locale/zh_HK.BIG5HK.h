// Dense wide-character codes of the Big5-HK locale.
#ifndef ZH_HK_BIG5HK_H
#define ZH_HK_BIG5HK_H

#include "generic_iconv/generic_iconv.h"

extern "C" {
// Bytes to dense code: 1 or 2, 0 for NUL or a null s, -1 on failure.
ICV_EXPORT int __mbtowc_dense_big5hk(void *handle, uint32_t *pwc, const char *s, size_t n);
// Dense code to bytes (room for 2): 1 or 2, 0 for a null s, -1 when wc has no form.
ICV_EXPORT int __wctomb_dense_big5hk(void *handle, char *s, uint32_t wc);
}

#endif
