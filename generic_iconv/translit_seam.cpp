// Test builds only: lets a test point the module at its own transliteration library.
#include "generic_iconv/translit_loader.h"

extern "C" __attribute__((visibility("default"))) void hk_test_set_translit_path(const char *path) {
  translit_set_path(path);
}
