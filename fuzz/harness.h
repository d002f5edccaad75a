// Fuzz harnesses of the module, shared by the libFuzzer programs (module
// objects linked in) and the corpus replay test (module loaded with dlopen).
// Each harness takes one fuzz input, drives the module through the entry
// points in `Api` and throws `Failure` when a property breaks.
#ifndef HK_FUZZ_HARNESS_H
#define HK_FUZZ_HARNESS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "generic_iconv/generic_iconv.h"

namespace hkfuzz {

struct Api {
  void *(*open)(void);
  void *(*open_attr)(int, void *);
  size_t (*iconv)(void *, char **, size_t *, char **, size_t *);
  size_t (*generic_iconv)(iconv_state *, char **, size_t *, char **, size_t *);
  void (*close)(void *);
  int (*iconvctl)(void *, int, void *);
  size_t (*iconvstr)(char *, size_t *, char *, size_t *, int);
  int (*mbtowc)(void *, uint32_t *, const char *, size_t);
  int (*wctomb)(void *, char *, uint32_t);
};

struct Failure {
  std::string what;
};

// Streamed _icv_iconv against the same calls through the generic engine, a
// one-call conversion and a model of the conversion.
void run_iconv(const Api &api, const uint8_t *data, size_t size);
// _icv_iconvstr with the input's flags and output room against the model.
void run_iconvstr(const Api &api, const uint8_t *data, size_t size);
// The dense wide-character functions against their definition.
void run_dense(const Api &api, const uint8_t *data, size_t size);

}  // namespace hkfuzz

#endif
