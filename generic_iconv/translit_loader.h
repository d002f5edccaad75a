// Access to the outside transliteration library.
#ifndef TRANSLIT_LOADER_H
#define TRANSLIT_LOADER_H

#include "generic_iconv/generic_iconv.h"

#define TRANSLIT_LIB_PATH "/usr/lib/iconv/64/glyphfold.so.1"
#define TRANSLIT_SYMBOL "transliterate"

// The library's "transliterate", or null when it or the symbol is missing.
translit_fn_t translit_lookup(void);

// What the lookup found (ICV_TRANSLIT_*; UNKNOWN before the first lookup),
// the path it used and, when the file is there but unusable, the loader's
// message ("" otherwise).
int translit_status(const char **path, const char **error);

// Replaces the library path (null restores the real one) and forgets what was found.
void translit_set_path(const char *path);

extern "C" {
// Test seam, exported only by the test builds of the module: replaces the
// library path (null restores the real one) and forgets what was loaded.
void hk_test_set_translit_path(const char *path);
}

#endif
