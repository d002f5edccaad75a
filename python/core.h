// The codec's conversion core, free of Python: the engine over a str's own
// storage (one, two or four bytes a character) into Big5-HKSCS-2008 and back
// into code points. The extension and the fuzzer call it; nothing here
// allocates.
#ifndef PYTHON_CORE_H
#define PYTHON_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/generic_iconv.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the engine does with what cannot be converted. HKPY_STOP ends the
// call at it, for strict and for handlers written in Python.
enum hkpy_mode {
  HKPY_STOP = 0,
  HKPY_IGNORE = 1,
  HKPY_REPLACE = 2,   // "?" when encoding, U+FFFD when decoding
  HKPY_HEX = 3,       // IL--XX / NI--XX strings
  HKPY_TRANSLIT = 4,  // the transliteration library, else "?"
  HKPY_RESTORE = 5,   // IL--XX / NI--XX strings back to their bytes; the rest stops
};

enum hkpy_status {
  HKPY_DONE = 0,        // all input consumed
  HKPY_FULL = 1,        // the output needs more room
  HKPY_ERROR = 2,       // stopped at an error at *pos
  HKPY_INCOMPLETE = 3,  // the input ends inside a character starting at *pos
  HKPY_WIDE = 4,        // decoding under a limit: a code point above it at *pos (in wide)
};

typedef struct hkpy_coder {
  iconv_state st;
  uint32_t from_word;  // the sides' udata
  uint32_t to_word;
  int mode;
  int decoding;
  uint32_t limit;  // decoding's largest code point for the units written (see hkpy_set_limit)
  uint32_t wide;   // the code point above it that stopped the call with HKPY_WIDE
} hkpy_coder;

void hkpy_init(hkpy_coder *c, int mode, int decoding);
// The Big5 profiles (HKPY_PROFILE_* bits, the module's ICV_PROFILE_*); 0 for none.
#define HKPY_PROFILE_WEB 0x1
#define HKPY_PROFILE_WEB_READINGS 0x2
#define HKPY_PROFILE_EUDC 0x4
void hkpy_set_profile(hkpy_coder *c, int profile);
// Drops whatever is held (the letter, waiting hex characters).
void hkpy_reset(hkpy_coder *c);

// Encodes the str storage data[*pos, len) (kind 1, 2 or 4 bytes a
// character) into out[*written, cap); *pos and *written advance. A trailing
// letter that may begin a composite is held.
int hkpy_encode(hkpy_coder *c, int kind, const void *data, size_t len, size_t *pos, unsigned char *out, size_t cap,
                size_t *written);
// Writes what the encoder holds; HKPY_FULL without room (then it still holds it).
int hkpy_encode_flush(hkpy_coder *c, unsigned char *out, size_t cap, size_t *written);

// Decodes in[*pos, len) into out[*written, cap) (bytes): code points in the
// units hkpy_set_limit chose, host order, or UTF-8 under HKPY_RESTORE
// (restored bytes are bytes).
int hkpy_decode(hkpy_coder *c, const unsigned char *in, size_t len, size_t *pos, unsigned char *out, size_t cap,
                size_t *written);
// Decoding (but under HKPY_RESTORE) writes code points in the units of a
// str whose characters are at most limit: 0x7F or 0xFF one byte each, 0xFFFF
// two, else four (the default). A code point above it stops the call with
// HKPY_WIDE (c->wide tells which); the caller widens what was written and
// raises the limit for the rest.
void hkpy_set_limit(hkpy_coder *c, uint32_t limit);
// Writes characters waiting for a hex string that did not come (HKPY_RESTORE).
int hkpy_decode_flush(hkpy_coder *c, unsigned char *out, size_t cap, size_t *written);
// Bytes of the illegal sequence at in[0, len), as the engine sees it.
size_t hkpy_illegal_span(const unsigned char *in, size_t len);

// Whether anything is held (a letter, waiting hex characters): else a flush writes nothing.
int hkpy_holds(const hkpy_coder *c);
// The held letter (0 for none) and the waiting hex characters (ASCII), for
// getstate; hkpy_set_held puts them back.
uint32_t hkpy_held_letter(const hkpy_coder *c);
size_t hkpy_waiting(const hkpy_coder *c, unsigned char *chars, size_t cap);
void hkpy_set_held(hkpy_coder *c, uint32_t letter, const unsigned char *waiting, size_t n);

// Whether the transliteration library is there; points at another file (tests).
int hkpy_translit_available(void);
void hkpy_set_translit_path(const char *path);

// hkpy_encode and hkpy_decode keeping the engine's own report
// (generic_iconv/report.h), for callers that give one: the reporting engine
// runs on m->st, a copy of the coder's state for the call, and leaves the
// call's counts and first places in m->call, their offsets in bytes from
// the call's start (data at *pos, out at *written). m starts zeroed and
// serves one coder. Decoding under a limit below 0xFFFF takes the engine's
// full step for every character. The plain calls count nothing.
struct icv_module_state;
int hkpy_encode_reporting(hkpy_coder *c, struct icv_module_state *m, int kind, const void *data, size_t len,
                          size_t *pos, unsigned char *out, size_t cap, size_t *written);
int hkpy_decode_reporting(hkpy_coder *c, struct icv_module_state *m, const unsigned char *in, size_t len, size_t *pos,
                          unsigned char *out, size_t cap, size_t *written);

#ifdef __cplusplus
}
#endif

#endif
