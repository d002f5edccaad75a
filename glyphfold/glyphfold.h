// The one entry point of the transliteration library, as the conversion
// engine calls it: result has room for GLYPHFOLD_MAX_RESULT code points.
#ifndef GLYPHFOLD_H
#define GLYPHFOLD_H

#include <stddef.h>
#include <stdint.h>

#define GLYPHFOLD_MAX_RESULT 8

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero with *result_len bytes (a multiple of 4, at most 32, possibly 0) of
// code points in result when src (src_len bytes) has a transliteration; zero,
// touching nothing, when it has none.
__attribute__((visibility("default"))) int transliterate(uint32_t *result, size_t *result_len, const uint32_t *src,
                                                         size_t src_len);

#ifdef __cplusplus
}
#endif

#endif
