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

#ifdef __cplusplus
}
#endif

#endif
