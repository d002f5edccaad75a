/* hkiconv: open and drive the project's iconv conversion modules.
 *
 * A conversion module is a shared object named "<from>@<to>.so" in a module
 * directory. The host layer finds it from the two encoding names, loads it,
 * checks its interface and then reaches it only through its entry points.
 *
 * Every function that fails sets errno and a message for the calling thread,
 * which hk_iconv_strerror() returns. */
#ifndef HKICONV_H
#define HKICONV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Behaviour flags of a conversion (hk_iconv_open_ex, CTL_SET_FLAGS). */
#ifndef ICONVSTR_SKIP_NUL
#define ICONVSTR_SKIP_NUL 0x1
#define ILLEGAL_REPLACE_CHARS 0x2
#define ILLEGAL_DISCARD 0x100
#define ILLEGAL_REPLACE_HEX 0x200
#define ILLEGAL_RESTORE_HEX 0x400
#define NON_ID_DISCARD 0x800
#define NON_ID_REPLACE_HEX 0x1000
#define NON_ID_RESTORE_HEX 0x2000
#define NON_ID_TRANSLITERATE 0x4000
#endif

/* Private behaviour flags of this project's modules, far above the standard
 * ones; a module that predates one ignores it.
 * HK_ICONV_NON_ID_STOP: a character without a code that no NON_ID_* flag
 *   takes care of ends the call with EILSEQ before it is consumed (as illegal
 *   input does), in place of the replacement "?"; the report's `stop` names
 *   it with its code point. A NON_ID_* flag set beside it wins.
 * HK_ICONV_NO_BOM: UTF-8 input whose byte-order mark, if it had one, another
 *   converter has already taken (the C library's iconv in front of the
 *   module): U+FEFF at the start of the stream is a character, as it is
 *   everywhere else, where without the flag it is dropped as the mark. */
#define HK_ICONV_NON_ID_STOP 0x20000000
#define HK_ICONV_NO_BOM 0x40000000

/* Requests of hk_iconvctl; the argument is always an int *. */
#ifndef CTL_GET_FLAGS
#define CTL_GET_FLAGS 1
#define CTL_GET_DISCARD 2
#define CTL_GET_TRANSLITERATE 3
#define CTL_SET_FLAGS 4
#define CTL_SET_DISCARD 5
#define CTL_SET_TRANSLITERATE 6
#define CTL_GET_TRIVIAL 7
#endif

/* Private requests of this project's modules, far from the standard codes
 * above (0x484B is "HK"). A module that does not know them fails them with
 * ENOTSUP, as it does any unknown code; the standard codes are unaffected.
 * The argument is the record named, its `size` set by the caller. */
#define HK_ICONV_CTL_REPORT_CALL 0x484B0001   /* hk_iconv_report_t *: the last conversion call */
#define HK_ICONV_CTL_REPORT_STREAM 0x484B0002 /* hk_iconv_report_t *: the stream (see below) */
#define HK_ICONV_CTL_DESCRIBE 0x484B0003      /* hk_iconv_description_t *: what the conversion is */
/* int *: the conversion's profiles, HK_ICONV_PROFILE_* bits (0 for none, the
 * default); an unknown bit fails with EINVAL and changes nothing. They are
 * kept as behaviour flags (HK_ICONV_PROFILE_X << HK_ICONV_PROFILE_FLAGS_SHIFT),
 * so that CTL_GET_FLAGS shows them and CTL_SET_FLAGS sets them too; describe
 * reads them back. Set them before the first conversion call, or after a reset. */
#define HK_ICONV_CTL_SET_PROFILE 0x484B0004
#define HK_ICONV_CTL_GET_PROFILE 0x484B0005 /* int *: the profiles set */

/* Profiles: readings of Big5 beyond Big5-HKSCS-2008 that archives need. Off,
 * a conversion's bytes are exactly those without them.
 * WEB: decoding, every code of the WHATWG Encoding Standard's Big5 index
 *   that Big5-HKSCS-2008 lacks (131: the euro A3E1, the control pictures
 *   A3C0-A3E0, duplicates of the older Hong Kong set, and A15A A1C3 A1C5 A1FE
 *   A240 A2CC A2CE, which Big5-HKSCS-2008 holds no character for) reads as the
 *   index's code point, as browsers, code page 950 and iconv-lite read it.
 *   Codes Big5-HKSCS-2008 defines read as before; encoding is unchanged.
 * WEB_READINGS: with WEB (which it implies), the 11 codes both define
 *   differently read as the web reads them too (A145 U+2027, not U+2022, and
 *   A14E A1C2 A1E3 A1F2 A1F3 A241 A242 A244 A246 A247). Decoding takes the
 *   slow path throughout.
 * EUDC: both ways, the user-defined areas by code page 950's fixed rule:
 *   FA40-FEFE <-> U+E000-U+E310, 8E40-A0FE <-> U+E311-U+EEB7, 8140-8DFE <->
 *   U+EEB8-U+F6B0, C6A1-C8FE <-> U+F6B1-U+F848, each area row by row
 *   (trail bytes 40-7E, then A1-FE). Decoding, a code of the areas that
 *   Big5-HKSCS-2008 does not assign reads as its private-use code point;
 *   encoding, a private-use code point of that range the table lacks is
 *   written as its code. With WEB, a code both read is read as the web
 *   reads it. */
#define HK_ICONV_PROFILE_FLAGS_SHIFT 20
#define HK_ICONV_PROFILE_WEB 0x1
#define HK_ICONV_PROFILE_WEB_READINGS 0x2
#define HK_ICONV_PROFILE_EUDC 0x4

#define HK_ICONV_REPORT_VERSION 2
/* The size of a version 1 record (before the profiles' counts). */
#define HK_ICONV_REPORT_V1_SIZE offsetof(hk_iconv_report_t, web)
#define HK_ICONV_SPOT_BYTES 8
/* The code point of a spot that is illegal input. */
#define HK_ICONV_NO_CODE_POINT 0xFFFFFFFFu

/* Where one character was, and what it was. Offsets are in bytes: of the
 * call's input and output for a call's report (from *inbuf and *outbuf as the
 * call got them), of the stream's for a stream report. */
typedef struct hk_iconv_spot {
  uint64_t in_offset;  /* input bytes before the character */
  uint64_t out_offset; /* output bytes before what it became */
  uint32_t code_point; /* a character without a code: its code point; illegal input: HK_ICONV_NO_CODE_POINT */
  uint32_t len;        /* its input bytes (those the reader rejected, for illegal input) */
  unsigned char bytes[HK_ICONV_SPOT_BYTES]; /* the first min(len, HK_ICONV_SPOT_BYTES) of them */
} hk_iconv_spot_t;

/* What became of the characters of a conversion call, or of the stream: the
 * calls since open, or since the last reset (a call with no input) once the
 * next call with input starts, so that a stream's report can be read after its
 * final flush. Counts are of characters consumed; a character the call stopped
 * before is in `stop`, not in the counts.
 *
 * A letter held for a composite (Ê or ê, waiting for a combining macron or
 * caron) is counted by the call that consumed it. Illegal input is no
 * character: dropped (ILLEGAL_DISCARD), or stopped at, it leaves the letter
 * waiting, so the letter still joins a mark that follows (Ê, ff, U+0304 from
 * UTF-8 gives 88 62), and goes out after the drop or the stop: their
 * out_offset does not include it. A character without a code is a character
 * of the text, and a combining mark after it belongs to it, not to the
 * letter: it ends the letter's wait whatever becomes of it (replaced,
 * transliterated, hex, dropped under NON_ID_DISCARD, or stopped at under
 * HK_ICONV_NON_ID_STOP), so the letter goes out first, alone (Ê, U+00A0,
 * U+0304 gives 88 66 and then the mark's own fate), and that character's
 * out_offset includes it. */
typedef struct hk_iconv_report {
  uint32_t size;     /* set by the caller: sizeof(hk_iconv_report_t); the answer sets what it filled */
  uint32_t version;  /* HK_ICONV_REPORT_VERSION */
  uint32_t complete; /* 1 from the module; 0 when only the host's figures (in_bytes, out_bytes, nonid_bytes, stop_errno)
                        hold */
  int32_t stop_errno;   /* how the (last) call ended: 0, E2BIG, EINVAL or EILSEQ */
  uint64_t in_bytes;    /* input consumed */
  uint64_t out_bytes;   /* output written */
  uint64_t nonid_bytes; /* input bytes of the characters without a code (the calls' result; also counted in a call that
                           failed) */
  uint64_t chars;       /* characters read: legal ones (a composite letter and mark as two, a hex string as its six), no
                           byte-order marks */
  uint64_t lacking;     /* characters without a code in the output encoding, whatever became of them: */
  uint64_t lacking_replaced; /*   the replacement "?" (transliteration asked, but no library or no answer, included) */
  uint64_t lacking_transliterated; /*   the transliteration library's answer */
  uint64_t lacking_discarded;      /*   nothing (NON_ID_DISCARD) */
  uint64_t lacking_hex;            /*   an NI-- hex string */
  uint64_t illegal;                /* illegal sequences consumed, whatever became of them: */
  uint64_t illegal_replaced;       /*   the replacement "?" */
  uint64_t illegal_discarded;      /*   nothing */
  uint64_t illegal_hex;            /*   an IL-- hex string */
  hk_iconv_spot_t first_lacking;   /* the first character without a code, when lacking != 0 */
  hk_iconv_spot_t first_illegal;   /* the first illegal sequence, when illegal != 0 */
  hk_iconv_spot_t stop;            /* with stop_errno EILSEQ: the illegal sequence the call stopped before (code_point
                                      HK_ICONV_NO_CODE_POINT), or the character without a code (HK_ICONV_NON_ID_STOP) */
  /* Version 2: what the profiles let through (legal characters, also in `chars`). */
  uint64_t web;               /* codes read as the web reads them (HK_ICONV_PROFILE_WEB) */
  uint64_t eudc;              /* user-defined-area codes read as, or private-use code points written as, by the rule */
  hk_iconv_spot_t first_web;  /* the first of them, when web != 0 (code_point: what it read as) */
  hk_iconv_spot_t first_eudc; /* the first of them, when eudc != 0 (code_point: the private-use point) */
} hk_iconv_report_t;

/* The transliteration library as the module found it. */
#define HK_ICONV_TRANSLIT_UNKNOWN 0  /* the module does not say */
#define HK_ICONV_TRANSLIT_LOADED 1   /* loaded, its entry point found */
#define HK_ICONV_TRANSLIT_MISSING 2  /* no file at translit_path */
#define HK_ICONV_TRANSLIT_UNUSABLE 3 /* a file that does not load or lacks the entry point (translit_error) */

#define HK_ICONV_DESCRIPTION_VERSION 1

/* What a conversion is. Strings stay valid while the module is loaded (for
 * the life of the process). */
typedef struct hk_iconv_description {
  uint32_t size;      /* set by the caller: sizeof(hk_iconv_description_t) */
  uint32_t version;   /* HK_ICONV_DESCRIPTION_VERSION */
  uint32_t complete;  /* 1 from the module; 0 when the host said what it could */
  int32_t translit;   /* HK_ICONV_TRANSLIT_* */
  const char *from;   /* canonical input encoding name, e.g. "UTF-8" */
  const char *to;     /* canonical output encoding name, e.g. "BIG5-HKSCS2008" */
  uint32_t from_unit; /* bytes per input code unit (1, or 4 for UCS-4BE); 0 unknown */
  uint32_t to_unit;   /* bytes per output code unit; 0 unknown */
  uint32_t encodes;   /* 1 when the output may lack characters of the input (lacking counts can be non-zero) */
  /* The HK_ICONV_PROFILE_* bits set (HK_ICONV_CTL_SET_PROFILE). */
  uint32_t profile;
  const char *translit_path;  /* where the module looks for the library; "" unknown */
  const char *translit_error; /* why it is unusable (the loader's message); "" otherwise */
} hk_iconv_description_t;

/* Interface version a module must export as _lib_version. */
#define HK_ICONV_LIB_VERSION 1

/* Name of the environment variable that overrides the module directory
 * (ignored in set-user-ID and similar processes). */
#define HK_ICONV_MODULE_DIR_ENV "HKICONV_MODULE_DIR"

#if defined(__GNUC__)
#define HK_ICONV_API __attribute__((visibility("default")))
#else
#define HK_ICONV_API
#endif

typedef struct hk_iconv *hk_iconv_t;

/* Opens a conversion from `fromcode` to `tocode` with behaviour flags 0,
 * using the default module directories. Returns NULL on failure with errno:
 * EINVAL when no module serves the pair (or a name is not a valid encoding
 * name), ELIBBAD when the module file is unusable (cannot be loaded, wrong
 * _lib_version, missing entry point), or what the module's open set (ENOMEM). */
HK_ICONV_API hk_iconv_t hk_iconv_open(const char *tocode, const char *fromcode);

/* As hk_iconv_open, with behaviour flags and a module directory. With
 * `module_dir` NULL the directory searched is the one named by
 * HKICONV_MODULE_DIR when set (not in set-user-ID programs), else the "iconv"
 * directory beside this library's own file, wherever it is installed. */
HK_ICONV_API hk_iconv_t hk_iconv_open_ex(const char *tocode, const char *fromcode, int flags, const char *module_dir);

/* iconv(3) on an open conversion: converts, or with `inbuf` NULL or `*inbuf`
 * NULL writes what the conversion holds back into the output and resets it.
 * Returns the number of non-identical conversions (input bytes), or
 * (size_t)-1 with errno E2BIG, EINVAL, EILSEQ, or EBADF for a NULL handle. */
HK_ICONV_API size_t hk_iconv(hk_iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

/* Control request (CTL_*) on an open conversion. Returns 0, or -1 with errno
 * ENOTSUP for an unknown request, EBADF for a NULL handle, EINVAL for a NULL
 * argument. */
HK_ICONV_API int hk_iconvctl(hk_iconv_t cd, int request, void *arg);

/* Closes a conversion. Returns 0, or -1 with errno EBADF for a NULL handle. */
HK_ICONV_API int hk_iconv_close(hk_iconv_t cd);

/* Converts a whole string in one call through the pair's module: opens,
 * converts, flushes and closes. Only ICONVSTR_SKIP_NUL and
 * ILLEGAL_REPLACE_CHARS act. `*input_len` and `*output_len` are left with the
 * input not consumed and the room not used. Returns the non-identical count
 * or (size_t)-1 with errno. */
HK_ICONV_API size_t hk_iconvstr(const char *tocode, const char *fromcode, char *input, size_t *input_len, char *output,
                                size_t *output_len, int flags, const char *module_dir);

/* The message of the calling thread's last failure in this library, naming
 * the file or symbol at fault. Valid until the thread's next failing call. */
HK_ICONV_API const char *hk_iconv_strerror(void);

/* Path of the module file that serves an open conversion, or NULL. */
HK_ICONV_API const char *hk_iconv_module_path(hk_iconv_t cd);

/* Calls `fn` once for each conversion that the module directory offers
 * (each pair once, the first directory searched wins), with canonical names
 * as they appear in the file name. `module_dir` NULL searches the default
 * directories. A non-zero return from `fn` stops the walk. Returns the number
 * of conversions reported, or -1 with errno when an explicit directory
 * cannot be read. */
typedef int (*hk_iconv_list_fn)(const char *fromcode, const char *tocode, const char *path, void *ctx);
HK_ICONV_API int hk_iconv_list(const char *module_dir, hk_iconv_list_fn fn, void *ctx);

/* What became of the characters of the last call (`which`
 * HK_ICONV_CTL_REPORT_CALL) or of the stream (HK_ICONV_CTL_REPORT_STREAM).
 * `report->size` must be set. Returns 0 with the module's full report; -1
 * with errno ENOTSUP when the module does not report (an older or foreign
 * module), the record then holding the host's own figures with complete 0;
 * -1 with EINVAL for another `which` or a size below version 1's, EBADF for
 * a NULL handle. A record of an earlier version's size gets that version's
 * part, its `size` and `version` set to say so.
 * The host's figures hold for every call, those that fail included: a call
 * that fails returns no count of non-identical bytes, so for such a module
 * hk_iconv_open_ex opens a second conversion of it that hk_iconv and the
 * flag requests of hk_iconvctl keep in step, and that converts again what
 * each call consumed (the module's calls take about twice the time). */
HK_ICONV_API int hk_iconv_report(hk_iconv_t cd, int which, hk_iconv_report_t *report);

/* What the conversion is: canonical names, code units, the transliteration
 * library. `desc->size` must be set. Returns 0 with the module's answer; -1
 * with errno ENOTSUP when the module does not answer, `desc` then holding what
 * the host can say (names, and units of the encodings it knows) with
 * complete 0; -1 with EINVAL for a size below version 1's, EBADF for a NULL
 * handle. */
HK_ICONV_API int hk_iconv_describe(hk_iconv_t cd, hk_iconv_description_t *desc);

#ifdef __cplusplus
}
#endif

#endif
