// Replays committed inputs of a pair program through run_pair with both pairs
// loaded as a host loads them, so that the seeds and past findings stay in the
// ordinary test run (for the production and the generic-only build alike).
// Usage: fuzz_pair_replay PAIR.so BACK.so FROM TO DIR...   (sides: UTF8, BIG5, UCS4BE)
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "fuzz/inputs.h"
#include "fuzz/pair_harness.h"

namespace {

template <typename T>
T sym(void *h, const char *path, const char *name) {
  void *p = dlsym(h, name);
  if (p == nullptr) {
    fprintf(stderr, "%s: no symbol %s\n", path, name);
    exit(2);
  }
  T t;
  memcpy(&t, &p, sizeof p);
  return t;
}

hkfuzz::PairApi load(const char *path) {
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    exit(2);
  }
  return {sym<void *(*)(int, void *)>(h, path, "_icv_open_attr"),
          sym<size_t (*)(void *, char **, size_t *, char **, size_t *)>(h, path, "_icv_iconv"),
          sym<size_t (*)(iconv_state *, char **, size_t *, char **, size_t *)>(h, path, "_generic_iconv"),
          sym<void (*)(void *)>(h, path, "_icv_close"),
          sym<size_t (*)(char *, size_t *, char *, size_t *, int)>(h, path, "_icv_iconvstr"),
          sym<const code_pair *>(h, path, "unicode_big5hk2008_tab")};
}

hkfuzz::Side side(const char *name) {
  if (strcmp(name, "UTF8") == 0) return hkfuzz::Side::UTF8;
  if (strcmp(name, "BIG5") == 0) return hkfuzz::Side::BIG5;
  return hkfuzz::Side::UCS4BE;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s PAIR.so BACK.so FROM TO DIR...\n", argv[0]);
    return 2;
  }
  const hkfuzz::PairUnderTest pt = {load(argv[1]), side(argv[3]), side(argv[4]), load(argv[2])};
  return hkfuzz::replay(argv + 5, argc - 5,
                        [&pt](const uint8_t *data, size_t size) { hkfuzz::run_pair(pt, data, size); });
}
