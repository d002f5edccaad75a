// The C library's gconv module for Big5-HKSCS-2008: gconv_init names the
// direction of a step, gconv converts, gconv_end has nothing to free. Steps
// are shared between descriptors, so all per-descriptor state lives in the
// descriptor's mbstate_t and the step itself holds only a constant.
#include <gconv.h>
#include <strings.h>

#include "gconv/bridge.h"
#include "gconv/internal.h"
#include "modules/BIG5-HKSCS2008%UTF-8.h"
#include "modules/UTF-8%BIG5-HKSCS2008.h"

namespace {

using namespace gconv_bridge;

// The names as the configuration file gives them (the C library's canonical
// names; UTF-8 is ISO-10646/UTF8/ there).
constexpr char BIG5[] = "BIG5-HKSCS2008//";
constexpr char BIG5_WEB[] = "BIG5-HKSCS2008-WEB//";
constexpr char BIG5_EUDC[] = "BIG5-HKSCS2008-EUDC//";
constexpr char BIG5_WEB_EUDC[] = "BIG5-HKSCS2008-WEB-EUDC//";
constexpr char INTERNAL[] = "INTERNAL";
constexpr char UTF8[] = "ISO-10646/UTF8/";

enum Kind : uintptr_t { INTERNAL_TO_BIG5 = 1, UTF8_TO_BIG5, BIG5_TO_INTERNAL, BIG5_TO_UTF8 };
// A step's data: its kind, and the profile's PROFILE_* flags above it.
constexpr int KIND_BITS = 4;
static_assert((PROFILE_FLAGS & ((1 << KIND_BITS) - 1)) == 0);

struct Shape {
  const char *from;
  const char *to;
  Kind kind;
  int profile;
  // Bytes per character on each side; the C library sizes its buffers by them.
  int min_from, max_from, min_to, max_to;
};

// The web's readings are the decoder's alone: its name encodes as the plain one.
constexpr Shape SHAPES[] = {
    {INTERNAL, BIG5, INTERNAL_TO_BIG5, 0, 4, 4, 1, 2},
    {UTF8, BIG5, UTF8_TO_BIG5, 0, 1, 4, 1, 2},
    // A composite code is two code points.
    {BIG5, INTERNAL, BIG5_TO_INTERNAL, 0, 1, 2, 4, 8},
    {BIG5, UTF8, BIG5_TO_UTF8, 0, 1, 2, 1, 4},
    {INTERNAL, BIG5_WEB, INTERNAL_TO_BIG5, 0, 4, 4, 1, 2},
    {BIG5_WEB, INTERNAL, BIG5_TO_INTERNAL, PROFILE_WEB, 1, 2, 4, 8},
    {BIG5_WEB, UTF8, BIG5_TO_UTF8, PROFILE_WEB, 1, 2, 1, 4},
    {INTERNAL, BIG5_EUDC, INTERNAL_TO_BIG5, PROFILE_EUDC, 4, 4, 1, 2},
    {BIG5_EUDC, INTERNAL, BIG5_TO_INTERNAL, PROFILE_EUDC, 1, 2, 4, 8},
    {BIG5_EUDC, UTF8, BIG5_TO_UTF8, PROFILE_EUDC, 1, 2, 1, 4},
    {INTERNAL, BIG5_WEB_EUDC, INTERNAL_TO_BIG5, PROFILE_EUDC, 4, 4, 1, 2},
    {BIG5_WEB_EUDC, INTERNAL, BIG5_TO_INTERNAL, PROFILE_WEB | PROFILE_EUDC, 1, 2, 4, 8},
    {BIG5_WEB_EUDC, UTF8, BIG5_TO_UTF8, PROFILE_WEB | PROFILE_EUDC, 1, 2, 1, 4},
};

template <class Binding, int Profile = 0>
int run(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp, const unsigned char *inend,
        unsigned char **outbufstart, size_t *irreversible, int do_flush, int consume_incomplete) {
  return gconv_bridge::step<Direction<Binding, Profile>>(step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                                                         consume_incomplete);
}

// A decoding step under the profile its name gave it.
template <class Binding>
int run_decoding(int profile, __gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp,
                 const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible, int do_flush,
                 int consume_incomplete) {
  switch (profile) {
    case PROFILE_WEB:
      return run<Binding, PROFILE_WEB>(step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                                       consume_incomplete);
    case PROFILE_EUDC:
      return run<Binding, PROFILE_EUDC>(step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                                        consume_incomplete);
    case PROFILE_WEB | PROFILE_EUDC:
      return run<Binding, PROFILE_WEB | PROFILE_EUDC>(step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                                                      consume_incomplete);
    default: return run<Binding>(step, data, inptrp, inend, outbufstart, irreversible, do_flush, consume_incomplete);
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int gconv_init(__gconv_step *step) {
  for (const Shape &s : SHAPES) {
    if (strcasecmp(step->__from_name, s.from) != 0 || strcasecmp(step->__to_name, s.to) != 0) continue;
    step->__data = reinterpret_cast<void *>(s.kind | static_cast<uintptr_t>(s.profile));
    step->__min_needed_from = s.min_from;
    step->__max_needed_from = s.max_from;
    step->__min_needed_to = s.min_to;
    step->__max_needed_to = s.max_to;
    // A held letter (or a code point still to write) is state a flush writes out.
    step->__stateful = 1;
    // The transliteration library is looked up once per process; doing it
    // here keeps the lookup out of the first conversion call.
    if (s.kind == INTERNAL_TO_BIG5 || s.kind == UTF8_TO_BIG5) translit_lookup();
    return __GCONV_OK;
  }
  return __GCONV_NOCONV;
}

__attribute__((visibility("default"))) void gconv_end(__gconv_step *) {}

__attribute__((visibility("default"))) int gconv(__gconv_step *step, __gconv_step_data *data,
                                                 const unsigned char **inptrp, const unsigned char *inend,
                                                 unsigned char **outbufstart, size_t *irreversible, int do_flush,
                                                 int consume_incomplete) {
  const auto d = reinterpret_cast<uintptr_t>(step->__data);
  const int profile = static_cast<int>(d & PROFILE_FLAGS);
  switch (d & ((1u << KIND_BITS) - 1)) {
    case INTERNAL_TO_BIG5:
      if (profile == PROFILE_EUDC)
        return run<InternalToBig5, PROFILE_EUDC>(step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                                                 consume_incomplete);
      return run<InternalToBig5>(step, data, inptrp, inend, outbufstart, irreversible, do_flush, consume_incomplete);
    case UTF8_TO_BIG5:
      return run<pairs::Utf8ToBig5Hk>(step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                                      consume_incomplete);
    case BIG5_TO_INTERNAL:
      return run_decoding<Big5ToInternal>(profile, step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                                          consume_incomplete);
    case BIG5_TO_UTF8:
      return run_decoding<pairs::Big5HkToUtf8>(profile, step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                                               consume_incomplete);
    default: return __GCONV_NOCONV;
  }
}

}  // extern "C"
