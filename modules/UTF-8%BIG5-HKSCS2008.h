// The UTF-8 to Big5-HKSCS-2008 pair: composing, as from UCS-4BE.
#ifndef MODULES_UTF_8_BIG5_HKSCS2008_H
#define MODULES_UTF_8_BIG5_HKSCS2008_H

#include "modules/encoding.h"
#include "simd/ascii.h"

namespace pairs {

// UTF-8 as the encoding run reads it.
struct Utf8In {
  static constexpr size_t ASCII_BYTES = 1;
  // The stream's first character is the reader's (a byte-order mark may be there).
  static bool ready(const iconv_state *st) { return !enc::utf8::bom_pending(st->from_enc_udata); }
  // No character writes more bytes than it reads, and one read may run 3
  // bytes past where it starts.
  static size_t span(size_t in_left, size_t out_left) {
    const size_t room = out_left > 3 ? out_left - 3 : 0;
    return in_left < room ? in_left : room;
  }
  // Sixteen bytes stored, those up to the first non-ASCII (or NUL when NUL
  // stops) counted; sixteen input bytes before stop leave the room.
  static size_t ascii(const unsigned char *p, const unsigned char *stop, unsigned char *o, bool nul_stops) {
    if (*p >= 0x80) return 0;
    if (stop - p < 16) return enc::utf8::copy_ascii(p, o, static_cast<size_t>(stop - p), nul_stops);
    return simd::ascii::copy16(p, o, nul_stops);
  }
  static enc::utf8::Decoded decode(const unsigned char *p, size_t avail) { return enc::utf8::decode_char(p, avail); }
  static simd::Progress vector(const unsigned char *p, size_t n, unsigned char *o, size_t room, bool nul_stops) {
    return simd::utf8_to_big5(p, n, o, room, nul_stops);
  }
  // What decodes is a character (U+FEFF too, after the stream's start).
  static bool is_char(uint32_t) { return true; }
};

struct Utf8ToBig5Hk : encoding::Encoder<sides::FromUtf8, Utf8In> {};

}  // namespace pairs

#endif
