// The host header restates the engine's flag and request values and its
// report records for its callers, who do not see the engine's headers; the
// two must agree.
#include <gtest/gtest.h>

#include "host/hkiconv.h"

namespace host_values {
// The macros expand here, while the host header's definitions are still in force, so the array
// keeps the host's numbers after the #undefs below. Moving it under the engine's includes would
// make it read the engine's values instead.
constexpr int flags[] = {ICONVSTR_SKIP_NUL,   ILLEGAL_REPLACE_CHARS, ILLEGAL_DISCARD,
                         ILLEGAL_REPLACE_HEX, ILLEGAL_RESTORE_HEX,   NON_ID_DISCARD,
                         NON_ID_REPLACE_HEX,  NON_ID_RESTORE_HEX,    NON_ID_TRANSLITERATE};
// A request added here also needs an #undef below and an entry at the same position in
// engine_requests.
constexpr int requests[] = {CTL_GET_FLAGS,   CTL_GET_DISCARD,       CTL_GET_TRANSLITERATE, CTL_SET_FLAGS,
                            CTL_SET_DISCARD, CTL_SET_TRANSLITERATE, CTL_GET_TRIVIAL};
}  // namespace host_values

// The host header defines them only where the engine's have not been seen;
// forget its definitions so that the engine's header states its own.
#undef ICONVSTR_SKIP_NUL
#undef ILLEGAL_REPLACE_CHARS
#undef ILLEGAL_DISCARD
#undef ILLEGAL_REPLACE_HEX
#undef ILLEGAL_RESTORE_HEX
#undef NON_ID_DISCARD
#undef NON_ID_REPLACE_HEX
#undef NON_ID_RESTORE_HEX
#undef NON_ID_TRANSLITERATE
#undef CTL_GET_FLAGS
#undef CTL_GET_DISCARD
#undef CTL_GET_TRANSLITERATE
#undef CTL_SET_FLAGS
#undef CTL_SET_DISCARD
#undef CTL_SET_TRANSLITERATE
#undef CTL_GET_TRIVIAL

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/report.h"

namespace {

// Same spellings as host_values::flags, but they now expand to the engine's definitions. The order
// must match entry for entry, since the comparison goes by index.
constexpr int engine_flags[] = {ICONVSTR_SKIP_NUL,   ILLEGAL_REPLACE_CHARS, ILLEGAL_DISCARD,
                                ILLEGAL_REPLACE_HEX, ILLEGAL_RESTORE_HEX,   NON_ID_DISCARD,
                                NON_ID_REPLACE_HEX,  NON_ID_RESTORE_HEX,    NON_ID_TRANSLITERATE};
constexpr int engine_requests[] = {CTL_GET_FLAGS,   CTL_GET_DISCARD,       CTL_GET_TRANSLITERATE, CTL_SET_FLAGS,
                                   CTL_SET_DISCARD, CTL_SET_TRANSLITERATE, CTL_GET_TRIVIAL};

// Taking both arrays by reference with one N keeps their lengths in the types. Lists of 9 and 8
// entries fail template deduction and stop the build, rather than being compared over their common
// part.
template <size_t N>
constexpr bool same(const int (&a)[N], const int (&b)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Evaluated while compiling: the first unequal index makes same() false and the build stops with
// this message, which names the group but not the entry.
static_assert(same(host_values::flags, engine_flags), "hkiconv.h's flags differ from the engine's");
static_assert(same(host_values::requests, engine_requests), "hkiconv.h's requests differ from the engine's");

// The report's records: the host's restatement has the engine's layout.
static_assert(HK_ICONV_CTL_REPORT_CALL == ICV_CTL_REPORT_CALL && HK_ICONV_CTL_REPORT_STREAM == ICV_CTL_REPORT_STREAM &&
              HK_ICONV_CTL_DESCRIBE == ICV_CTL_DESCRIBE);
// The version numbers are compared alongside the layouts, so a version raised on one side alone
// stops the build until the other follows.
static_assert(HK_ICONV_REPORT_VERSION == ICV_REPORT_VERSION &&
              HK_ICONV_DESCRIPTION_VERSION == ICV_DESCRIPTION_VERSION && HK_ICONV_SPOT_BYTES == ICV_SPOT_BYTES &&
              HK_ICONV_NO_CODE_POINT == ICV_NO_CODE_POINT);
static_assert(HK_ICONV_TRANSLIT_UNKNOWN == ICV_TRANSLIT_UNKNOWN && HK_ICONV_TRANSLIT_LOADED == ICV_TRANSLIT_LOADED &&
              HK_ICONV_TRANSLIT_MISSING == ICV_TRANSLIT_MISSING && HK_ICONV_TRANSLIT_UNUSABLE == ICV_TRANSLIT_UNUSABLE);
// No private code comes near the standard ones.
static_assert(HK_ICONV_CTL_REPORT_CALL > 0xFFFF && HK_ICONV_CTL_GET_PROFILE > HK_ICONV_CTL_REPORT_CALL);
static_assert(HK_ICONV_CTL_SET_PROFILE == ICV_CTL_SET_PROFILE && HK_ICONV_CTL_GET_PROFILE == ICV_CTL_GET_PROFILE);
// The shift is the one value here whose engine name carries no ICV_ prefix.
static_assert(HK_ICONV_PROFILE_WEB == ICV_PROFILE_WEB && HK_ICONV_PROFILE_WEB_READINGS == ICV_PROFILE_WEB_READINGS &&
              HK_ICONV_PROFILE_EUDC == ICV_PROFILE_EUDC && HK_ICONV_PROFILE_FLAGS_SHIFT == PROFILE_FLAGS_SHIFT);
// The private flags: the engine's values, apart from every standard flag.
static_assert(HK_ICONV_NON_ID_STOP == ICV_NON_ID_STOP && HK_ICONV_NO_BOM == ICV_NO_BOM);
// ORing the two tests both against the low 16 bits at once: 0x10000 | 0x20000 gives 0x30000, which
// masks to 0 and passes, while a flag of 0x8000 would leave 0x8000 and fail. The inequality is
// needed because two equal flags would pass the mask.
static_assert(((HK_ICONV_NON_ID_STOP | HK_ICONV_NO_BOM) & 0xFFFF) == 0 && HK_ICONV_NON_ID_STOP != HK_ICONV_NO_BOM);

// Offset and size are both needed: a field narrowed from 4 bytes to 2 can leave its neighbours in
// place because padding fills the gap, and only sizeof shows it. #field turns the member's name
// into the message, so a failure says which one moved.
#define SAME_FIELD(host, eng, field) \
  static_assert(offsetof(host, field) == offsetof(eng, field) && sizeof(host::field) == sizeof(eng::field), #field)
// The whole size is compared as well, because a field appended to one record alone has no
// SAME_FIELD line; it shows here once it makes the record larger.
static_assert(sizeof(hk_iconv_spot_t) == sizeof(icv_spot));
SAME_FIELD(hk_iconv_spot_t, icv_spot, in_offset);
SAME_FIELD(hk_iconv_spot_t, icv_spot, out_offset);
SAME_FIELD(hk_iconv_spot_t, icv_spot, code_point);
SAME_FIELD(hk_iconv_spot_t, icv_spot, len);
SAME_FIELD(hk_iconv_spot_t, icv_spot, bytes);
static_assert(sizeof(hk_iconv_report_t) == sizeof(icv_report));
// A field inserted on one side shifts those behind it, so one change can fail many of these lines;
// the earliest member in the record that fails lies nearest the cause.
SAME_FIELD(hk_iconv_report_t, icv_report, size);
SAME_FIELD(hk_iconv_report_t, icv_report, version);
SAME_FIELD(hk_iconv_report_t, icv_report, complete);
SAME_FIELD(hk_iconv_report_t, icv_report, stop_errno);
SAME_FIELD(hk_iconv_report_t, icv_report, in_bytes);
SAME_FIELD(hk_iconv_report_t, icv_report, out_bytes);
SAME_FIELD(hk_iconv_report_t, icv_report, nonid_bytes);
SAME_FIELD(hk_iconv_report_t, icv_report, chars);
SAME_FIELD(hk_iconv_report_t, icv_report, lacking);
SAME_FIELD(hk_iconv_report_t, icv_report, lacking_replaced);
SAME_FIELD(hk_iconv_report_t, icv_report, lacking_transliterated);
SAME_FIELD(hk_iconv_report_t, icv_report, lacking_discarded);
SAME_FIELD(hk_iconv_report_t, icv_report, lacking_hex);
SAME_FIELD(hk_iconv_report_t, icv_report, illegal);
SAME_FIELD(hk_iconv_report_t, icv_report, illegal_replaced);
SAME_FIELD(hk_iconv_report_t, icv_report, illegal_discarded);
SAME_FIELD(hk_iconv_report_t, icv_report, illegal_hex);
SAME_FIELD(hk_iconv_report_t, icv_report, first_lacking);
SAME_FIELD(hk_iconv_report_t, icv_report, first_illegal);
SAME_FIELD(hk_iconv_report_t, icv_report, stop);
SAME_FIELD(hk_iconv_report_t, icv_report, web);
SAME_FIELD(hk_iconv_report_t, icv_report, eudc);
SAME_FIELD(hk_iconv_report_t, icv_report, first_web);
SAME_FIELD(hk_iconv_report_t, icv_report, first_eudc);
static_assert(sizeof(hk_iconv_description_t) == sizeof(icv_description));
// Some names recur from the report, but offsets in one record prove nothing about the other, so
// they are checked again.
SAME_FIELD(hk_iconv_description_t, icv_description, size);
SAME_FIELD(hk_iconv_description_t, icv_description, version);
SAME_FIELD(hk_iconv_description_t, icv_description, complete);
SAME_FIELD(hk_iconv_description_t, icv_description, translit);
SAME_FIELD(hk_iconv_description_t, icv_description, from);
SAME_FIELD(hk_iconv_description_t, icv_description, to);
SAME_FIELD(hk_iconv_description_t, icv_description, from_unit);
SAME_FIELD(hk_iconv_description_t, icv_description, to_unit);
SAME_FIELD(hk_iconv_description_t, icv_description, encodes);
SAME_FIELD(hk_iconv_description_t, icv_description, profile);
SAME_FIELD(hk_iconv_description_t, icv_description, translit_path);
SAME_FIELD(hk_iconv_description_t, icv_description, translit_error);
// Standard layout is what makes offsetof well defined for the record; being trivial lets callers
// zero it or copy it as plain bytes, with no constructor to run.
static_assert(std::is_standard_layout_v<hk_iconv_report_t> && std::is_trivial_v<hk_iconv_report_t>);
static_assert(std::is_standard_layout_v<hk_iconv_description_t> && std::is_trivial_v<hk_iconv_description_t>);
#undef SAME_FIELD

}  // namespace

// The check is the static_asserts above; this records that it was compiled.
TEST(HostHeader, FlagAndRequestValuesAreTheEngines) { SUCCEED(); }
// A mismatch in the records appears as a failed build, not as a failure of this test.
TEST(HostHeader, ReportRecordsAreTheEngines) { SUCCEED(); }
