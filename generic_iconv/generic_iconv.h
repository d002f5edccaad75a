/* Records and constants shared by the engine, the encodings and the pair
 * modules. Everything here crosses object boundaries, so it is plain C
 * layout; the static_asserts below pin it. */
#ifndef GENERIC_ICONV_H
#define GENERIC_ICONV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ICV_EXPORT __attribute__((visibility("default")))

/* Behaviour flags (the state's `flags`). */
#define ICONVSTR_SKIP_NUL 0x1
#define ILLEGAL_REPLACE_CHARS 0x2
#define ILLEGAL_DISCARD 0x100
#define ILLEGAL_REPLACE_HEX 0x200
#define ILLEGAL_RESTORE_HEX 0x400
#define NON_ID_DISCARD 0x800
#define NON_ID_REPLACE_HEX 0x1000
#define NON_ID_RESTORE_HEX 0x2000
#define NON_ID_TRANSLITERATE 0x4000

/* Control request codes of _icv_iconvctl. */
#define CTL_GET_FLAGS 1
#define CTL_GET_DISCARD 2
#define CTL_GET_TRANSLITERATE 3
#define CTL_SET_FLAGS 4
#define CTL_SET_DISCARD 5
#define CTL_SET_TRANSLITERATE 6
#define CTL_GET_TRIVIAL 7

/* A reader's inc for "bytes consumed, no character". */
#define INC_NONE 0xFFFFFFFFu
/* First private inc of the composite characters. */
#define INC_PRIVATE_BASE 0xFFFF0000u

typedef struct iconv_state iconv_state;

typedef struct encoding_desc {
  const uint32_t *non_id_chars;
  size_t non_id_chars_len;
  const uint32_t *non_id_prefix;
  size_t non_id_prefix_len;
  const uint32_t *illegal_prefix;
  size_t illegal_prefix_len;
  int (*ascii_hex_to_int)(uint32_t inc);
  int (*init_udata)(void **udata);
  void (*save_udata)(void *udata);
  void (*restore_udata)(void *udata);
  int (*read_char)(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc);
  int (*read_wchar)(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc);
  int (*output_char)(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft);
  int (*output_wchar)(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft);
  int (*output_reset)(iconv_state *st, char *outbuf, size_t outbytesleft);
  int (*inc_to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
  int (*ucs4_to_inc)(uint32_t *incs, const uint32_t *ucs4, size_t ucs4_len);
} encoding_desc;

typedef struct comp_row {
  uint32_t code_points[4];
  size_t count;
  uint32_t private_inc;
} comp_row;

typedef struct code_pair {
  uint32_t key;
  uint32_t value;
} code_pair;

/* The transliteration library's entry point. */
typedef int (*translit_fn_t)(uint32_t *result, size_t *result_len, const uint32_t *src, size_t src_len);
/* Optional direct from-side inc to to-side inc converter: -1 illegal, 0 non-identical. */
typedef int (*inc_to_inc_fn_t)(uint32_t *dest, uint32_t inc);

struct iconv_state {
  int32_t _errno;
  int32_t flags;
  size_t nonid_count;
  int32_t from_wchar;
  int32_t to_wchar;
  int32_t trivial;
  const encoding_desc *from_enc;
  const encoding_desc *to_enc;
  int32_t restored_hex;
  translit_fn_t translit_fn;
  inc_to_inc_fn_t inc_to_inc;
  void *from_enc_udata;
  void *to_enc_udata;
  void *translit_lib;
  int32_t via_iconvstr;
  int32_t decompose;
  const comp_row *comp_tab;
  size_t comp_tab_len;
  uint32_t comp_buf[4];
  size_t comp_buf_len;
  uint32_t hex_buf[6];
  size_t hex_buf_len;
  uint8_t raw_bytes[24];
  size_t raw_bytes_len;
};

/* Engine entry points. */
ICV_EXPORT int _generic_iconv_open(iconv_state *st);
ICV_EXPORT void _generic_iconv_close(iconv_state *st);
ICV_EXPORT size_t _generic_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                 size_t *outbytesleft);

/* Module entry points (the pair supplies _icv_open; the rest are common). */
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
