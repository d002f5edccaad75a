// When a fast run tries its vector form again after the form stopped short:
// a stop within the first four blocks (text where the plain case comes in
// short stretches) leaves a window to the scalar steps, doubling up to 1 KiB,
// so that such text costs what the scalar run costs; a longer stretch closes it.
#ifndef SIMD_RETRY_H
#define SIMD_RETRY_H

#include <stddef.h>

namespace simd {

struct Retry {
  static constexpr size_t PAYS = 256, FIRST = 16, LAST = 1024;
  size_t window = 0;
  const unsigned char *at = nullptr;

  bool due(const unsigned char *p) const { return p >= at; }
  // After the vector form read `read` bytes and stopped at p.
  void stopped(const unsigned char *p, size_t read) {
    window = read >= PAYS ? 0 : window == 0 ? FIRST : window < LAST ? 2 * window : LAST;
    at = p + window;
  }
};

}  // namespace simd

#endif
