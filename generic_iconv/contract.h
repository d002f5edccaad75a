// Contract assertions. They are the module's calling contract, so they stay
// on whatever NDEBUG says, and they report through the C library's own
// assertion routine with the texts callers are told to expect.
//
// Every site is one row of the table below. The file, line and function of a
// row are part of the message a caller's test or log matches, fixed when the
// contract was published; they name where the check stands in the contract's
// description of the engine, not where it stands in these sources, so moving
// or editing code never changes them.
#ifndef CONTRACT_H
#define CONTRACT_H

extern "C" [[noreturn]] void __assert_fail(const char *expr, const char *file, unsigned int line,
                                           const char *func) noexcept;

namespace contract {

struct Site {
  const char *text;  // the expression as the message shows it
  const char *file;
  unsigned line;
  const char *func;
};

inline constexpr const char *ENGINE = "../generic_iconv/generic_iconv";
inline constexpr const char *COMMON = "../generic_iconv/iconv_common_impl";
inline constexpr const char *UCS4 = "../encodings/UCS-4";
inline constexpr const char *UCS_COMMON = "../encodings/ucs_common";
inline constexpr const char *ENC_COMMON = "../encodings/encoding_common";
inline constexpr const char *BIG5 = "../encodings/BIG5-HKSCS2008";
inline constexpr const char *UTF8 = "../encodings/UTF-8";

// Engine: open.
inline constexpr Site OPEN_FRESH_STATE = {"st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL",
                                          ENGINE, 67, "_generic_iconv_open"};
inline constexpr Site OPEN_ONE_WIDE_SIDE = {"!st->from_wchar || !st->to_wchar", ENGINE, 71, "_generic_iconv_open"};
inline constexpr Site OPEN_WIDE_READER = {"st->from_wchar? (NULL != st->from_enc->read_wchar): 1", ENGINE, 73,
                                          "_generic_iconv_open"};
inline constexpr Site OPEN_WIDE_WRITER = {"st->to_wchar? (NULL != st->to_enc->output_wchar): 1", ENGINE, 74,
                                          "_generic_iconv_open"};
// Engine: held material must convert.
inline constexpr Site HELD_INC_TO_UCS4 = {"ret_len > 0", ENGINE, 124, "incs_to_incs"};
inline constexpr Site HELD_UCS4_TO_INC = {"ret_len > 0", ENGINE, 127, "incs_to_incs"};
inline constexpr Site HELD_INC_TO_INC = {"ret_len > 0", ENGINE, 130, "incs_to_incs"};
inline constexpr Site FLUSH_TWO_DESCRIPTORS = {"st->from_enc != st->to_enc", ENGINE, 170, "generic_iconv_reset"};
inline constexpr Site COMPOSE_TABLE = {"buf_len && comp_len && inc", ENGINE, 222, "compose_match"};
// Engine: a hex replacement is one inc per character.
inline constexpr Site HEX_PREFIX_INC = {"len == sizeof(unsigned)", ENGINE, 648, "replace_with_hex_string"};
inline constexpr Site HEX_HIGH_DIGIT_INC = {"len == sizeof(unsigned)", ENGINE, 660, "replace_with_hex_string"};
inline constexpr Site HEX_LOW_DIGIT_INC = {"len == sizeof(unsigned)", ENGINE, 664, "replace_with_hex_string"};
// Engine: the conversion call.
inline constexpr Site HEX_SHORT_AT_END = {"src_len == 0", ENGINE, 390, "_generic_iconv"};
inline constexpr Site HEX_DIGITS = {"i0 != -1 && i1 != -1", ENGINE, 33, "toDecml"};
inline constexpr Site INCOMPLETE_ONE_SHOT = {"st->via_iconvstr", ENGINE, 503, "_generic_iconv"};
// Control requests.
inline constexpr Site CTL_ARGS = {"cd != NULL && arg != NULL", COMMON, 80, "_icv_iconvctl"};
// Encodings.
inline constexpr Site UCS4_READ_ARGS = {"st != NULL && inbuf != NULL && inbytesleft != 0", UCS4, 42, "read_ucs4_char"};
inline constexpr Site UCS4_ONE_VALUE = {"ucs4_len == sizeof(unsigned)", UCS_COMMON, 82, "dummy_ucs4_to_inc"};
inline constexpr Site MB_AT_MOST_4 = {"len <= 4", ENC_COMMON, 30, "mb_to_inc"};
inline constexpr Site BIG5_READ_ARGS = {"st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0", BIG5, 150,
                                        "read_big5hk2008_char"};
inline constexpr Site BIG5_WREAD_ARGS = {"st != NULL && inbuf != NULL && inbytesleft != 0", BIG5, 217,
                                         "read_big5hk2008_wchar"};
inline constexpr Site BIG5_TO_UCS4_FORM = {"mb && (len == 1 && *mb < MSB) || len == 2 || (len == 4 && *mb >= MSB)",
                                           BIG5, 80, "big5hk2008_to_ucs4"};
// The UTF-8 reader's is the UCS-4 reader's contract (same text and line) in its own file.
inline constexpr Site UTF8_READ_ARGS = {"st != NULL && inbuf != NULL && inbytesleft != 0", UTF8, 42, "read_utf8_char"};
inline constexpr Site UTF8_UCS4_AT_LEAST_ONE_VALUE = {"ucs4_len >= sizeof(unsigned)", UTF8, 82, "ucs4_to_utf8_inc"};

}  // namespace contract

// Stops the process with the site's message when cond is false.
#define ICV_REQUIRE(cond, site) ICV_CONTRACT(cond, (site).text, (site).file, (site).line, (site).func)

// The same with the message's parts given one by one.
#define ICV_CONTRACT(cond, text, file, line, func) \
  do {                                             \
    if (__builtin_expect(!(cond), 0)) [[unlikely]] \
      __assert_fail(text, file, line, func);       \
  } while (0)

#endif
