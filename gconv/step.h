// The C library's side of a conversion step: what a step function owes the
// steps around it (the flush and the reset, passing output down the chain,
// converting again when a later step stops early, the invocation counter and
// the irreversible count). The conversion itself is a template parameter, so
// this file knows no character set.
#ifndef GCONV_STEP_H
#define GCONV_STEP_H

#include <errno.h>
#include <gconv.h>
#include <stdint.h>

namespace gconv_bridge {

// Result of one conversion run over [*in, inend) into [*out, outend).
struct Run {
  int status;           // __GCONV_EMPTY_INPUT, _FULL_OUTPUT, _ILLEGAL_INPUT or _INCOMPLETE_INPUT
  size_t irreversible;  // characters converted in a way that cannot be undone
};

// Steps loaded from a shared object keep their function pointers mangled
// with the process's pointer guard; the library's own built-in steps do not.
// Only the step function of the next step is ever needed here.
inline __gconv_fct next_function(const __gconv_step *next) {
  __gconv_fct f = next->__fct;
  if (next->__shlib_handle == nullptr) return f;
#if defined(__x86_64__)
  // The guard lives in the thread control block, beside the stack guard;
  // a mangled pointer is (pointer ^ guard) rotated left by 17.
  uintptr_t guard;
  __asm__("movq %%fs:0x30, %0" : "=r"(guard));
  uintptr_t v = reinterpret_cast<uintptr_t>(f);
  v = (v >> 17 | v << 47) ^ guard;
  return reinterpret_cast<__gconv_fct>(v);
#else
#error "the pointer guard of this architecture is not known here"
#endif
}

// Conv provides:
//   static Run convert(__mbstate_t *, int flags, const unsigned char **in, const unsigned char *inend,
//                      unsigned char **out, unsigned char *outend);
//   static Run flush(__mbstate_t *, int flags, unsigned char **out, unsigned char *outend);
//     writes what the state holds; __GCONV_EMPTY_INPUT when done, __GCONV_FULL_OUTPUT without room
//     (then the state is as it was).
//   static void reset(__mbstate_t *);
//   static Run complete_rerun(__mbstate_t *, int next_result, const unsigned char **in, const unsigned char *inend,
//                             unsigned char **out, const unsigned char *outerr, Run r);
//     after a second run that ended short of outerr: may take one more character to end there.
template <class Conv>
int step(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp, const unsigned char *inend,
         unsigned char **outbufstart, size_t *irreversible, int do_flush, int consume_incomplete) {
  const int saved_errno = errno;  // a successful iconv(3) call leaves errno alone
  const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
  __gconv_step *const next_step = step + 1;
  __gconv_step_data *const next_data = data + 1;
  const __gconv_fct next = last ? nullptr : next_function(next_step);
  int status = __GCONV_OK;

  if (do_flush != 0) {
    if (do_flush == 2) {
      // The reset: back to the initial state, dropping what is held.
      Conv::reset(data->__statep);
      if (!last) status = next(next_step, next_data, nullptr, nullptr, nullptr, irreversible, 2, consume_incomplete);
    } else {
      unsigned char *outbuf = data->__outbuf;
      unsigned char *const outstart = outbuf;
      const __mbstate_t before = *data->__statep;
      Run r = Conv::flush(data->__statep, data->__flags, &outbuf, data->__outbufend);
      status = r.status == __GCONV_EMPTY_INPUT ? __GCONV_OK : r.status;
      if (status == __GCONV_OK) {
        if (last) {
          data->__outbuf = outbuf;
        } else {
          if (outbuf > outstart) {
            const unsigned char *outerr = outstart;
            int result = next(next_step, next_data, &outerr, outbuf, nullptr, irreversible, 0, consume_incomplete);
            if (result != __GCONV_EMPTY_INPUT) {
              // What was held goes out again at the next flush.
              if (outerr != outbuf) *data->__statep = before;
              status = result;
            }
          }
          if (status == __GCONV_OK)
            status = next(next_step, next_data, nullptr, nullptr, nullptr, irreversible, 1, consume_incomplete);
        }
      }
    }
    errno = saved_errno;
    return status;
  }

  unsigned char *outbuf = outbufstart != nullptr ? *outbufstart : data->__outbuf;
  unsigned char *const outend = data->__outbufend;
  for (;;) {
    const unsigned char *const inptr = *inptrp;
    unsigned char *const outstart = outbuf;
    const __mbstate_t before = *data->__statep;
    Run r = Conv::convert(data->__statep, data->__flags, inptrp, inend, &outbuf, outend);
    status = r.status;
    if (outbufstart != nullptr) {
      // A call on behalf of an error handler: the caller takes it from here.
      *outbufstart = outbuf;
      break;
    }
    ++data->__invocation_counter;
    if (last) {
      data->__outbuf = outbuf;
      *irreversible += r.irreversible;
      break;
    }
    if (outbuf > outstart) {
      const unsigned char *outerr = data->__outbuf;
      int result = next(next_step, next_data, &outerr, outbuf, nullptr, irreversible, 0, consume_incomplete);
      if (result != __GCONV_EMPTY_INPUT) {
        if (outerr != outbuf) {
          // The next step stopped inside this run's output: convert again
          // from the run's start, up to exactly what it took.
          *inptrp = inptr;
          *data->__statep = before;
          outbuf = outstart;
          r = Conv::convert(data->__statep, data->__flags, inptrp, inend, &outbuf, const_cast<unsigned char *>(outerr));
          if (outbuf != outerr) r = Conv::complete_rerun(data->__statep, result, inptrp, inend, &outbuf, outerr, r);
          if (outbuf == outstart) --data->__invocation_counter;
        }
        status = result;
      } else if (status == __GCONV_FULL_OUTPUT) {
        status = __GCONV_OK;
      }
    }
    *irreversible += r.irreversible;
    if (status != __GCONV_OK) break;
    outbuf = data->__outbuf;
  }
  errno = saved_errno;
  return status;
}

}  // namespace gconv_bridge

#endif
