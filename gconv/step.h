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

#include <concepts>

#if defined(__aarch64__)
extern "C" uintptr_t __pointer_chk_guard;
#endif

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
#elif defined(__aarch64__)
  // The guard is the dynamic linker's __pointer_chk_guard, which the C
  // library's own modules read too; a mangled pointer is pointer ^ guard.
  return reinterpret_cast<__gconv_fct>(reinterpret_cast<uintptr_t>(f) ^ __pointer_chk_guard);
#else
#error "the pointer guard of this architecture is not known here (gconv/CMakeLists.txt leaves the module out)"
#endif
}

// A conversion, what a step function runs:
//   convert(state, flags, &in, inend, &out, outend)  one run;
//   flush(state, flags, &out, outend)  writes what the state holds; __GCONV_EMPTY_INPUT when done,
//     __GCONV_FULL_OUTPUT without room (then the state is as it was);
//   reset(state)  drops it;
//   complete_rerun(state, next_result, &in, inend, &out, outerr, r)  after a second run that ended
//     short of outerr: may take one more character to end there.
template <class C>
concept Conversion = requires(__mbstate_t *sp, int flags, const unsigned char **in, const unsigned char *inend,
                              unsigned char **out, unsigned char *outend, const unsigned char *outerr, Run r) {
  { C::convert(sp, flags, in, inend, out, outend) } -> std::same_as<Run>;
  { C::flush(sp, flags, out, outend) } -> std::same_as<Run>;
  C::reset(sp);
  { C::complete_rerun(sp, flags, in, inend, out, outerr, r) } -> std::same_as<Run>;
};

// The steps after this one, if any.
struct Chain {
  __gconv_step *step;
  __gconv_step_data *data;
  size_t *irreversible;
  int consume_incomplete;
  __gconv_fct next;  // null for the last step

  // Hands [from, to) to the next step; *taken is where it stopped.
  int pass(const unsigned char *from, const unsigned char *to, const unsigned char **taken) const {
    *taken = from;
    return next(step + 1, data + 1, taken, to, nullptr, irreversible, 0, consume_incomplete);
  }
  // The flush (1) or the reset (2) of the next steps.
  int flush_next(int how) const {
    return next(step + 1, data + 1, nullptr, nullptr, nullptr, irreversible, how, consume_incomplete);
  }
};

// The flush: what the state holds goes out, then the next steps flush. The reset drops it.
template <class Conv>
int flush_step(const Chain &c, int do_flush) {
  __gconv_step_data *const data = c.data;
  if (do_flush == 2) {
    Conv::reset(data->__statep);
    return c.next != nullptr ? c.flush_next(2) : __GCONV_OK;
  }
  unsigned char *outbuf = data->__outbuf;
  const __mbstate_t before = *data->__statep;
  const Run r = Conv::flush(data->__statep, data->__flags, &outbuf, data->__outbufend);
  if (r.status != __GCONV_EMPTY_INPUT) return r.status;
  if (c.next == nullptr) {
    data->__outbuf = outbuf;
    return __GCONV_OK;
  }
  if (outbuf > data->__outbuf) {
    const unsigned char *taken;
    const int result = c.pass(data->__outbuf, outbuf, &taken);
    if (result != __GCONV_EMPTY_INPUT) {
      // What was held goes out again at the next flush.
      if (taken != outbuf) *data->__statep = before;
      return result;
    }
  }
  return c.flush_next(1);
}

// A conversion call: runs over the input into this step's buffer, each run's
// output handed to the next step; when that step stops inside it, the run is
// done again from its start up to where it stopped.
template <class Conv>
int convert_step(const Chain &c, const unsigned char **inptrp, const unsigned char *inend,
                 unsigned char **outbufstart) {
  __gconv_step_data *const data = c.data;
  unsigned char *outbuf = outbufstart != nullptr ? *outbufstart : data->__outbuf;
  unsigned char *const outend = data->__outbufend;
  for (;;) {
    const unsigned char *const inptr = *inptrp;
    unsigned char *const outstart = outbuf;
    const __mbstate_t before = *data->__statep;
    Run r = Conv::convert(data->__statep, data->__flags, inptrp, inend, &outbuf, outend);
    if (outbufstart != nullptr) {
      // A call on behalf of an error handler: the caller takes it from here.
      *outbufstart = outbuf;
      return r.status;
    }
    ++data->__invocation_counter;
    if (c.next == nullptr) {
      data->__outbuf = outbuf;
      *c.irreversible += r.irreversible;
      return r.status;
    }
    int status = r.status;
    if (outbuf > outstart) {
      const unsigned char *taken;
      const int result = c.pass(outstart, outbuf, &taken);
      if (result != __GCONV_EMPTY_INPUT) {
        if (taken != outbuf) {
          *inptrp = inptr;
          *data->__statep = before;
          outbuf = outstart;
          r = Conv::convert(data->__statep, data->__flags, inptrp, inend, &outbuf, const_cast<unsigned char *>(taken));
          if (outbuf != taken) r = Conv::complete_rerun(data->__statep, result, inptrp, inend, &outbuf, taken, r);
          if (outbuf == outstart) --data->__invocation_counter;
        }
        status = result;
      } else if (status == __GCONV_FULL_OUTPUT) {
        status = __GCONV_OK;
      }
    }
    *c.irreversible += r.irreversible;
    if (status != __GCONV_OK) return status;
    outbuf = data->__outbuf;
  }
}

template <Conversion Conv>
int step(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp, const unsigned char *inend,
         unsigned char **outbufstart, size_t *irreversible, int do_flush, int consume_incomplete) {
  const int saved_errno = errno;  // a successful iconv(3) call leaves errno alone
  const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
  const Chain c{step, data, irreversible, consume_incomplete, last ? nullptr : next_function(step + 1)};
  const int status = do_flush != 0 ? flush_step<Conv>(c, do_flush) : convert_step<Conv>(c, inptrp, inend, outbufstart);
  errno = saved_errno;
  return status;
}

}  // namespace gconv_bridge

#endif
