// When a fast run tries its vector form again after the form stopped short:
// a stop within the first four blocks (text where the plain case comes in
// short stretches) leaves a window to the scalar steps, doubling from 64 bytes up to 4 KiB,
// so that such text costs what the scalar run costs; a longer stretch closes it.
#ifndef SIMD_RETRY_H
#define SIMD_RETRY_H

#include <stddef.h>

namespace simd {

struct Retry {
  static constexpr size_t PAYS = 256, FIRST = 64, LAST = 4096;
  size_t window = 0;
  const unsigned char *at = nullptr;

  bool due(const unsigned char *p) const { return p >= at; }
  // Where the scalar steps from p hand back: the window's end, past at least
  // the character at p (the one the vector form stopped at), within stop.
  const unsigned char *until(const unsigned char *p, const unsigned char *stop) const {
    const unsigned char *u = at > p ? at : p + 1;
    return u < stop ? u : stop;
  }
  // After the vector form read `read` bytes and stopped at p.
  void stopped(const unsigned char *p, size_t read) {
    window = read >= PAYS ? 0 : window == 0 ? FIRST : window < LAST ? 2 * window : LAST;
    at = p + window;
  }
};

}  // namespace simd

#endif
