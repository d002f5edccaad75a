// The C library's gconv module for Big5-HKSCS-2008: gconv_init names the
// direction of a step, gconv converts, gconv_end has nothing to free. Steps
// are shared between descriptors, so all per-descriptor state lives in the
// descriptor's mbstate_t and the step itself holds only a constant.
#include <gconv.h>
#include <string.h>
#include <strings.h>

#include "gconv/step.h"
#include "gconv/to_big5.h"

namespace {

using namespace gconv_bridge;

constexpr char CHARSET[] = "BIG5-HKSCS2008//";

enum Direction : uintptr_t { INTERNAL_TO_BIG5 = 1 };

struct StepShape {
  const char *from;
  const char *to;
  Direction dir;
  int min_from, max_from, min_to, max_to;
};

// Bytes per character on each side, as the C library sizes its buffers by them.
constexpr StepShape SHAPES[] = {
    {"INTERNAL", CHARSET, INTERNAL_TO_BIG5, 4, 4, 1, 2},
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int gconv_init(__gconv_step *step) {
  for (const StepShape &s : SHAPES) {
    if (strcasecmp(step->__from_name, s.from) != 0 || strcasecmp(step->__to_name, s.to) != 0) continue;
    step->__data = reinterpret_cast<void *>(s.dir);
    step->__min_needed_from = s.min_from;
    step->__max_needed_from = s.max_from;
    step->__min_needed_to = s.min_to;
    step->__max_needed_to = s.max_to;
    // A held letter is state that a flush writes out.
    step->__stateful = 1;
    return __GCONV_OK;
  }
  return __GCONV_NOCONV;
}

__attribute__((visibility("default"))) void gconv_end(__gconv_step *) {}

__attribute__((visibility("default"))) int gconv(__gconv_step *step, __gconv_step_data *data,
                                                 const unsigned char **inptrp, const unsigned char *inend,
                                                 unsigned char **outbufstart, size_t *irreversible, int do_flush,
                                                 int consume_incomplete) {
  switch (reinterpret_cast<uintptr_t>(step->__data)) {
    case INTERNAL_TO_BIG5:
      return gconv_bridge::step<InternalToBig5>(step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                                                consume_incomplete);
    default:
      return __GCONV_NOCONV;
  }
}

}  // extern "C"
