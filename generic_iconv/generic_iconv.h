// Records and constants shared by the engine, the encodings and the pair
// modules. Everything here crosses object boundaries, so it is plain C
// layout; the static_asserts below pin it. The words inc, pinc, udata and
// non-identical are explained at the top of generic_iconv/engine.h.
#ifndef GENERIC_ICONV_H
#define GENERIC_ICONV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ICV_EXPORT __attribute__((visibility("default")))

// Behaviour flags (the state's `flags`).
#define ICONVSTR_SKIP_NUL 0x1
#define ILLEGAL_REPLACE_CHARS 0x2
#define ILLEGAL_DISCARD 0x100
#define ILLEGAL_REPLACE_HEX 0x200
#define ILLEGAL_RESTORE_HEX 0x400
#define NON_ID_DISCARD 0x800
#define NON_ID_REPLACE_HEX 0x1000
#define NON_ID_RESTORE_HEX 0x2000
#define NON_ID_TRANSLITERATE 0x4000
// The Big5 side's profiles: behaviour flags like the others, which the private
// request ICV_CTL_SET_PROFILE (generic_iconv/report.h) sets and names.
#define PROFILE_FLAGS_SHIFT 20
#define PROFILE_WEB 0x100000           // decoding: what the web reads that Big5-HKSCS-2008 lacks
#define PROFILE_WEB_READINGS 0x200000  // decoding: the web's reading of the codes both define differently too
#define PROFILE_EUDC 0x400000          // both ways: the user-defined areas as private-use code points
#define PROFILE_FLAGS (PROFILE_WEB | PROFILE_WEB_READINGS | PROFILE_EUDC)
// Private flags of this project's hosts, far above the standard ones (named
// again in host/hkiconv.h).
// A character without a code that no NON_ID_* flag takes ends the call with
// EILSEQ before it is consumed, in place of the replacement "?".
#define ICV_NON_ID_STOP 0x20000000
// UTF-8 input: U+FEFF at the stream's start is a character too (the input
// comes from a converter that has already taken the stream's real mark).
#define ICV_NO_BOM 0x40000000

// Control request codes of _icv_iconvctl.
#define CTL_GET_FLAGS 1
#define CTL_GET_DISCARD 2
#define CTL_GET_TRANSLITERATE 3
#define CTL_SET_FLAGS 4
#define CTL_SET_DISCARD 5
#define CTL_SET_TRANSLITERATE 6
#define CTL_GET_TRIVIAL 7

// A reader's inc for "bytes consumed, no character".
#define INC_NONE 0xFFFFFFFFu
// First private inc of the composite characters.
#define INC_PRIVATE_BASE 0xFFFF0000u

typedef struct iconv_state iconv_state;

// One encoding, for either side of a pair. Errors of the character functions
// go into the state's _errno (EINVAL cut input, EILSEQ illegal, E2BIG no room),
// never into errno. Slots marked "optional" may be null.
typedef struct encoding_desc {
  const uint32_t *non_id_chars;           // to-side: the default replacement, as incs and as code points
  size_t non_id_chars_len;                // its length in bytes
  const uint32_t *non_id_prefix;          // from-side: "NI--" as incs, for the hex restore
  size_t non_id_prefix_len;               // 16; not read (the prefix is four incs)
  const uint32_t *illegal_prefix;         // from-side: "IL--" as incs, for the hex restore
  size_t illegal_prefix_len;              // 16; not read
  int (*ascii_hex_to_int)(uint32_t inc);  // from-side: a hex digit's value, else -1
  int (*init_udata)(void **udata);        // optional: allocate (if null) or reset the udata; > 0 on success
  void (*save_udata)(void *udata);        // optional: mark the udata's roll-back point
  void (*restore_udata)(void *udata);     // optional: return the udata to that point
  // from-side: one character; returns its bytes (EILSEQ: the illegal bytes; EINVAL: 0)
  int (*read_char)(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc);
  // optional, from-side, in the wide-character mode: the same over wide characters
  int (*read_wchar)(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc);
  // to-side: one inc as bytes; returns their number, 0 when it fails
  int (*output_char)(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft);
  // optional, to-side, in the wide-character mode: the same as a wide character
  int (*output_wchar)(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft);
  // optional, to-side: what returns the output to its initial shift state
  int (*output_reset)(iconv_state *st, char *outbuf, size_t outbytesleft);
  // from-side: an inc's code points and their length in bytes; <= 0 when none
  int (*inc_to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
  // to-side: one code point's inc; returns 4, 0 when the encoding lacks it
  int (*ucs4_to_inc)(uint32_t *incs, const uint32_t *ucs4, size_t ucs4_len);
} encoding_desc;

// One row of a composite table: a code-point sequence that one code stands for.
typedef struct comp_row {
  uint32_t code_points[4];  // the sequence in its first `count` entries, 0 after
  size_t count;             // 1 to 4
  uint32_t private_inc;     // the pinc that carries the sequence between the sides
} comp_row;

// One row of a sorted mapping table.
typedef struct code_pair {
  uint32_t key;    // what is searched for; rows ascend by it
  uint32_t value;  // what it maps to
} code_pair;

// The transliteration library's entry point.
typedef int (*translit_fn_t)(uint32_t *result, size_t *result_len, const uint32_t *src, size_t src_len);
// Optional direct from-side inc to to-side inc converter: -1 illegal, 0 non-identical.
typedef int (*inc_to_inc_fn_t)(uint32_t *dest, uint32_t inc);

// One open conversion. Fields marked "ABI only" are kept for the binary
// interface: the engine sets or reports them but never decides by them.
struct iconv_state {
  int32_t _errno;                 // the character functions' error; the call's errno comes from it
  int32_t flags;                  // the behaviour flags above
  size_t nonid_count;             // input bytes of non-identical characters in this call (its result)
  int32_t from_wchar;             // read wide characters (read_wchar)
  int32_t to_wchar;               // write wide characters (output_wchar)
  int32_t trivial;                // ABI only: reported by CTL_GET_TRIVIAL, always 0
  const encoding_desc *from_enc;  // the from-side
  const encoding_desc *to_enc;    // the to-side
  int32_t restored_hex;           // ABI only: set once a hex string was restored
  translit_fn_t translit_fn;      // the transliteration library's entry, null when absent
  inc_to_inc_fn_t inc_to_inc;     // optional direct from-side inc to to-side inc, in place of UCS-4
  void *from_enc_udata;           // the from-side's udata, freed at close
  void *to_enc_udata;             // the to-side's udata, freed at close
  void *translit_lib;             // ABI only: always null (the library is held per process)
  int32_t via_iconvstr;           // the state belongs to a one-shot call
  int32_t decompose;              // with comp_tab: 0 composes sequences into pincs, 1 expands pincs
  const comp_row *comp_tab;       // the pair's composite table, null for none
  size_t comp_tab_len;            // its rows
  uint32_t comp_buf[4];           // code points held while they may begin a composite
  size_t comp_buf_len;            // how many
  uint32_t hex_buf[6];            // incs held while they may be an IL--/NI-- string
  size_t hex_buf_len;             // how many
  uint8_t raw_bytes[24];          // bytes a reader asks a hex replacement to show instead of its input
  size_t raw_bytes_len;           // how many, 0 for the input bytes
};

// Engine entry points.
ICV_EXPORT int _generic_iconv_open(iconv_state *st);
ICV_EXPORT void _generic_iconv_close(iconv_state *st);
ICV_EXPORT size_t _generic_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                 size_t *outbytesleft);

// Module entry points (the pair supplies _icv_open; the rest are common).
ICV_EXPORT void *_icv_open(void);
ICV_EXPORT void *_icv_open_attr(int flags, void *reserved);
ICV_EXPORT size_t _icv_iconv(void *cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
ICV_EXPORT void _icv_close(void *cd);
ICV_EXPORT int _icv_iconvctl(void *cd, int request, void *arg);
ICV_EXPORT size_t _icv_iconvstr(char *input, size_t *input_len, char *output, size_t *output_len, int flags);
ICV_EXPORT extern const int _lib_version;

#ifdef __cplusplus
}

static_assert(sizeof(encoding_desc) == 17 * sizeof(void *));
static_assert(offsetof(encoding_desc, ascii_hex_to_int) == 6 * sizeof(void *));
static_assert(offsetof(encoding_desc, read_char) == 10 * sizeof(void *));
static_assert(offsetof(encoding_desc, output_char) == 12 * sizeof(void *));
static_assert(offsetof(encoding_desc, ucs4_to_inc) == 16 * sizeof(void *));
static_assert(sizeof(comp_row) == 16 + 2 * sizeof(size_t));
static_assert(offsetof(comp_row, count) == 16);
static_assert(sizeof(code_pair) == 8);
#if defined(__LP64__)
static_assert(offsetof(iconv_state, nonid_count) == 8);
static_assert(offsetof(iconv_state, from_wchar) == 16);
static_assert(offsetof(iconv_state, trivial) == 24);
static_assert(offsetof(iconv_state, from_enc) == 32);
static_assert(offsetof(iconv_state, to_enc) == 40);
static_assert(offsetof(iconv_state, restored_hex) == 48);
static_assert(offsetof(iconv_state, translit_fn) == 56);
static_assert(offsetof(iconv_state, inc_to_inc) == 64);
static_assert(offsetof(iconv_state, from_enc_udata) == 72);
static_assert(offsetof(iconv_state, to_enc_udata) == 80);
static_assert(offsetof(iconv_state, translit_lib) == 88);
static_assert(offsetof(iconv_state, via_iconvstr) == 96);
static_assert(offsetof(iconv_state, decompose) == 100);
static_assert(offsetof(iconv_state, comp_tab) == 104);
static_assert(offsetof(iconv_state, comp_tab_len) == 112);
static_assert(offsetof(iconv_state, comp_buf) == 120);
static_assert(offsetof(iconv_state, comp_buf_len) == 136);
static_assert(offsetof(iconv_state, hex_buf) == 144);
static_assert(offsetof(iconv_state, hex_buf_len) == 168);
static_assert(offsetof(iconv_state, raw_bytes) == 176);
static_assert(offsetof(iconv_state, raw_bytes_len) == 200);
static_assert(sizeof(iconv_state) == 208);
#endif
#include <type_traits>
static_assert(std::is_standard_layout_v<iconv_state> && std::is_trivial_v<iconv_state>);
static_assert(std::is_standard_layout_v<encoding_desc> && std::is_trivial_v<encoding_desc>);
static_assert(std::is_standard_layout_v<comp_row> && std::is_standard_layout_v<code_pair>);
#endif

#endif
