// Dense wide-character codes of the zh_HK.BIG5HK locale: ASCII keeps its
// value, the two-byte forms are numbered from 0x100 in byte order, 157 per
// lead byte, without a gap for the unused trail bytes 0x7F-0xA0.
#include "locale/zh_HK.BIG5HK.h"

#include <errno.h>

namespace {
// 0x81 * 157 - 0x100 + 0x40, and the same with the 0x22 trail gap folded in.
constexpr uint32_t LOW_TRAIL_BIAS = 20061;
constexpr uint32_t HIGH_TRAIL_BIAS = 20095;
constexpr uint32_t TRAILS_PER_LEAD = 157;
constexpr uint32_t DENSE_FIRST = 0x100;
constexpr uint32_t DENSE_SPAN = 19781;  // 0x4E45 - 0x100
}  // namespace

extern "C" ICV_EXPORT int __mbtowc_dense_big5hk(void *, uint32_t *pwc, const char *s, size_t n) {
  if (s == nullptr) return 0;
  if (n == 0) return -1;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    if (pwc != nullptr) *pwc = b0;
    return b0 != 0 ? 1 : 0;
  }
  // Checked before the length: these bytes never start a character.
  if (b0 == 0x80 || b0 == 0xFF) {
    errno = EILSEQ;
    return -1;
  }
  if (n == 1) return -1;  // incomplete, not illegal
  const auto b1 = static_cast<unsigned char>(s[1]);
  uint32_t wc;
  if (b1 >= 0x40 && b1 <= 0x7E) {
    wc = b0 * TRAILS_PER_LEAD + b1 - LOW_TRAIL_BIAS;
  } else if (b1 >= 0xA1 && b1 <= 0xFE) {
    wc = b0 * TRAILS_PER_LEAD + b1 - HIGH_TRAIL_BIAS;
  } else {
    errno = EILSEQ;
    return -1;
  }
  if (pwc != nullptr) *pwc = wc;
  return 2;
}

extern "C" ICV_EXPORT int __wctomb_dense_big5hk(void *, char *s, uint32_t wc) {
  if (s == nullptr) return 0;
  if (wc < 0x80) {
    s[0] = static_cast<char>(wc);
    return 1;
  }
  const uint32_t d = wc - DENSE_FIRST;  // wraps for 0x80-0xFF
  if (d > DENSE_SPAN) return -1;
  uint32_t trail = 0x40 + d % TRAILS_PER_LEAD;
  if (trail > 0x7E) trail += 0x22;
  s[0] = static_cast<char>(0x81 + d / TRAILS_PER_LEAD);
  s[1] = static_cast<char>(trail);
  return 2;
}
