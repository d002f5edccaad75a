/* A module that converts as the real one it loads but, like a module from
 * before the report, answers none of the private requests: the host's own
 * figures are all there is. */
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stddef.h>

#define EXPORT __attribute__((visibility("default")))

/* load fills these once and the exported functions call through them; any left null by a missing
   library or symbol makes loaded fail. */
static void *(*real_open)(void);
static void *(*real_open_attr)(int, void *);
static size_t (*real_iconv)(void *, char **, size_t *, char **, size_t *);
static void (*real_close)(void *);
static int (*real_ctl)(void *, int, void *);
static size_t (*real_iconvstr)(char *, size_t *, char *, size_t *, int);
static pthread_once_t once = PTHREAD_ONCE_INIT;

static void load(void) {
  /* RTLD_LOCAL keeps the real module's symbols, named as the ones exported here, out of the global
     scope. The handle is never closed, so the pointers stay valid. */
  void *lib = dlopen(FAKE_FORWARD_TO, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  *(void **)&real_open = dlsym(lib, "_icv_open");
  *(void **)&real_open_attr = dlsym(lib, "_icv_open_attr");
  *(void **)&real_iconv = dlsym(lib, "_icv_iconv");
  *(void **)&real_close = dlsym(lib, "_icv_close");
  *(void **)&real_ctl = dlsym(lib, "_icv_iconvctl");
  *(void **)&real_iconvstr = dlsym(lib, "_icv_iconvstr");
}

static int loaded(void) {
  /* One attempt for the process: after a failed load, each later open gives ENOMEM too. */
  pthread_once(&once, load);
  if (real_open && real_open_attr && real_iconv && real_close && real_ctl && real_iconvstr) return 1;
  errno = ENOMEM;
  return 0;
}

EXPORT const int _lib_version = 1;

EXPORT void *_icv_open(void) { return loaded() ? real_open() : (void *)-1; }

EXPORT void *_icv_open_attr(int flags, void *reserved) {
  return loaded() ? real_open_attr(flags, reserved) : (void *)-1;
}

/* No loaded check: cd must come from an open that succeeded, so the pointers are set. */
EXPORT size_t _icv_iconv(void *cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  return real_iconv(cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

EXPORT void _icv_close(void *cd) { real_close(cd); }

EXPORT int _icv_iconvctl(void *cd, int request, void *arg) {
  /* Requests 0 to 7 go through; 8 gives -1 with ENOTSUP. */
  if (request > 7 || request < 0) {
    errno = ENOTSUP;
    return -1;
  }
  return real_ctl(cd, request, arg);
}

EXPORT size_t _icv_iconvstr(char *input, size_t *input_len, char *output, size_t *output_len, int flags) {
  /* Takes no descriptor, so this may be the first call. */
  if (!loaded()) return (size_t)-1;
  return real_iconvstr(input, input_len, output, output_len, flags);
}
