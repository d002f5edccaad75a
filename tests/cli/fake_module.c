/* Stand-in conversion modules for the host layer's tests: a byte-copying
 * conversion, built several times with one defect each. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* The handle is one heap-allocated struct fake: both open calls obtain it from _icv_open, control
   calls read or write its flags, and _icv_close frees it. Conversion copies bytes through the
   caller's pointers and counts and keeps no text between calls. Failures set errno and return -1
   cast to the result type. */
#define EXPORT __attribute__((visibility("default")))

#ifndef FAKE_VERSION
#define FAKE_VERSION 1
#endif

struct fake {
  int flags;
};

EXPORT const int _lib_version = FAKE_VERSION;

EXPORT void *_icv_open(void) {
  struct fake *f = calloc(1, sizeof *f);
  if (!f) {
    errno = ENOMEM;
    return (void *)-1;
  }
  return f;
}

EXPORT void *_icv_open_attr(int flags, void *reserved) {
  (void)reserved;
#ifdef FAKE_OPEN_FAILS
  (void)flags;
  errno = ENOMEM;
  return (void *)-1;
#else
  struct fake *f = _icv_open();
  /* A failed open is (void *)-1, not null, so a null test would let this write through a bad
     pointer. */
  if (f != (void *)-1) f->flags = flags;
  return f;
#endif
}

EXPORT size_t _icv_iconv(void *cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  if (!cd) {
    errno = EBADF;
    return (size_t)-1;
  }
  if (!inbuf || !*inbuf) return 0;
  size_t n = *inbytesleft < *outbytesleft ? *inbytesleft : *outbytesleft;
  memcpy(*outbuf, *inbuf, n);
  *inbuf += n;
  *inbytesleft -= n;
  *outbuf += n;
  *outbytesleft -= n;
  /* With 5 bytes in and room for 3, 3 are copied, 2 stay counted in *inbytesleft, and E2BIG asks
     for more room. */
  if (*inbytesleft) {
    errno = E2BIG;
    return (size_t)-1;
  }
  return 0;
}

EXPORT void _icv_close(void *cd) { free(cd); }

EXPORT int _icv_iconvctl(void *cd, int request, void *arg) {
  struct fake *f = cd;
  if (request == 1) {
    *(int *)arg = f->flags;
    return 0;
  }
  if (request == 4) {
    f->flags = *(int *)arg;
    return 0;
  }
  errno = ENOTSUP;
  return -1;
}

#ifndef FAKE_NO_ICONVSTR
EXPORT size_t _icv_iconvstr(char *input, size_t *input_len, char *output, size_t *output_len, int flags) {
  (void)flags;
  size_t n = *input_len < *output_len ? *input_len : *output_len;
  memcpy(output, input, n);
  *input_len -= n;
  *output_len -= n;
  return 0;
}
#endif
