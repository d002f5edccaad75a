// The host header restates the engine's flag and request values for its
// callers, who do not see the engine's header; the two must agree.
#include <gtest/gtest.h>

#include "host/hkiconv.h"

namespace host_values {
constexpr int flags[] = {ICONVSTR_SKIP_NUL,   ILLEGAL_REPLACE_CHARS, ILLEGAL_DISCARD,
                         ILLEGAL_REPLACE_HEX, ILLEGAL_RESTORE_HEX,   NON_ID_DISCARD,
                         NON_ID_REPLACE_HEX,  NON_ID_RESTORE_HEX,    NON_ID_TRANSLITERATE};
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

namespace {

constexpr int engine_flags[] = {ICONVSTR_SKIP_NUL,   ILLEGAL_REPLACE_CHARS, ILLEGAL_DISCARD,
                                ILLEGAL_REPLACE_HEX, ILLEGAL_RESTORE_HEX,   NON_ID_DISCARD,
                                NON_ID_REPLACE_HEX,  NON_ID_RESTORE_HEX,    NON_ID_TRANSLITERATE};
constexpr int engine_requests[] = {CTL_GET_FLAGS,   CTL_GET_DISCARD,       CTL_GET_TRANSLITERATE, CTL_SET_FLAGS,
                                   CTL_SET_DISCARD, CTL_SET_TRANSLITERATE, CTL_GET_TRIVIAL};

template <size_t N>
constexpr bool same(const int (&a)[N], const int (&b)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

static_assert(same(host_values::flags, engine_flags), "hkiconv.h's flags differ from the engine's");
static_assert(same(host_values::requests, engine_requests), "hkiconv.h's requests differ from the engine's");

}  // namespace

// The check is the static_asserts above; this records that it was compiled.
TEST(HostHeader, FlagAndRequestValuesAreTheEngines) { SUCCEED(); }
