// Entry points common to every pair module: open with flags, convert, close,
// control requests and the one-shot string call.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "generic_iconv/contract.h"
#include "generic_iconv/iconv_common_impl.h"
#include "generic_iconv/report.h"
#include "generic_iconv/translit_loader.h"

extern "C" {

const int _lib_version = 1;

void *_icv_open_attr(int flags, void *) {
  void *cd = _icv_open();
  if (cd != reinterpret_cast<void *>(-1)) static_cast<iconv_state *>(cd)->flags = flags;
  return cd;
}

size_t _icv_iconv(void *cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  return pair_iconv(static_cast<iconv_state *>(cd), inbuf, inbytesleft, outbuf, outbytesleft);
}

void _icv_close(void *cd) {
  if (cd == nullptr) {
    errno = EBADF;
    return;
  }
  auto *st = static_cast<iconv_state *>(cd);
  _generic_iconv_close(st);
  free(st);
}

}  // extern "C"

namespace {

constexpr int DISCARD_BITS = ILLEGAL_DISCARD | NON_ID_DISCARD;

int ctl_unsupported(iconv_state *, int *) {
  errno = ENOTSUP;
  return -1;
}
int ctl_get_flags(iconv_state *st, int *arg) {
  *arg = st->flags;
  return 0;
}
int ctl_get_discard(iconv_state *st, int *arg) {
  *arg = (st->flags & DISCARD_BITS) != 0;
  return 0;
}
int ctl_get_transliterate(iconv_state *st, int *arg) {
  *arg = (st->flags & NON_ID_TRANSLITERATE) != 0;
  return 0;
}
int ctl_set_flags(iconv_state *st, int *arg) {
  st->flags = *arg;
  return 0;
}
int ctl_set_discard(iconv_state *st, int *arg) {
  st->flags = *arg ? (st->flags | DISCARD_BITS) : (st->flags & ~DISCARD_BITS);
  return 0;
}
int ctl_set_transliterate(iconv_state *st, int *arg) {
  st->flags = *arg ? (st->flags | NON_ID_TRANSLITERATE) : (st->flags & ~NON_ID_TRANSLITERATE);
  return 0;
}
int ctl_get_trivial(iconv_state *st, int *arg) {
  *arg = st->trivial;
  return 0;
}

constexpr int (*const ctl_table[8])(iconv_state *, int *) = {
    ctl_unsupported, ctl_get_flags,   ctl_get_discard,       ctl_get_transliterate,
    ctl_set_flags,   ctl_set_discard, ctl_set_transliterate, ctl_get_trivial,
};

// The private requests. The caller's record states its size; a smaller one
// than version 1's is refused, a version 1 record gets version 1's part (a
// caller built before the profiles), a larger one this version's part.
int ctl_report(const icv_report &from, icv_report *to) {
  if (to->size < ICV_REPORT_V1_SIZE) {
    errno = EINVAL;
    return -1;
  }
  const bool v1 = to->size < sizeof(icv_report);
  memcpy(static_cast<void *>(to), &from, v1 ? ICV_REPORT_V1_SIZE : sizeof(icv_report));
  to->size = v1 ? ICV_REPORT_V1_SIZE : sizeof(icv_report);
  to->version = v1 ? 1 : ICV_REPORT_VERSION;
  to->complete = 1;
  return 0;
}

int ctl_describe(const icv_module_state *m, icv_description *d) {
  if (d->size < sizeof(icv_description)) {
    errno = EINVAL;
    return -1;
  }
  *d = icv_description{};
  d->size = sizeof(icv_description);
  d->version = ICV_DESCRIPTION_VERSION;
  d->complete = 1;
  d->from = m->from_name;
  d->to = m->to_name;
  d->from_unit = m->from_unit;
  d->to_unit = m->to_unit;
  d->encodes = m->encodes;
  d->profile = static_cast<uint32_t>(m->st.flags & PROFILE_FLAGS) >> PROFILE_FLAGS_SHIFT;
  d->translit = translit_status(&d->translit_path, &d->translit_error);
  return 0;
}

// Profiles the request names; the web's readings of the differing codes
// come with the web's readings of the rest.
int ctl_set_profile(iconv_state *st, const int *arg) {
  constexpr int known = ICV_PROFILE_WEB | ICV_PROFILE_WEB_READINGS | ICV_PROFILE_EUDC;
  if ((*arg & ~known) != 0) {
    errno = EINVAL;
    return -1;
  }
  int bits = *arg << PROFILE_FLAGS_SHIFT;
  if (bits & PROFILE_WEB_READINGS) bits |= PROFILE_WEB;
  st->flags = (st->flags & ~PROFILE_FLAGS) | bits;
  return 0;
}

int ctl_get_profile(const iconv_state *st, int *arg) {
  *arg = (st->flags & PROFILE_FLAGS) >> PROFILE_FLAGS_SHIFT;
  return 0;
}

int ctl_private(icv_module_state *m, int request, void *arg) {
  switch (request) {
    case ICV_CTL_REPORT_CALL: return ctl_report(m->call, static_cast<icv_report *>(arg));
    case ICV_CTL_REPORT_STREAM: return ctl_report(m->stream, static_cast<icv_report *>(arg));
    case ICV_CTL_SET_PROFILE: return ctl_set_profile(&m->st, static_cast<const int *>(arg));
    case ICV_CTL_GET_PROFILE: return ctl_get_profile(&m->st, static_cast<int *>(arg));
    default: return ctl_describe(m, static_cast<icv_description *>(arg));
  }
}

}  // namespace

extern "C" {

int _icv_iconvctl(void *cd, int request, void *arg) {
  ICV_REQUIRE(cd != nullptr && arg != nullptr, contract::CTL_ARGS);
  // Every handle of a pair module is an icv_module_state.
  if (request >= ICV_CTL_REPORT_CALL && request <= ICV_CTL_GET_PROFILE) [[unlikely]]
    return ctl_private(static_cast<icv_module_state *>(cd), request, arg);
  if (static_cast<unsigned>(request) > 7) {
    errno = ENOTSUP;
    return -1;
  }
  return ctl_table[request](static_cast<iconv_state *>(cd), static_cast<int *>(arg));
}

size_t _icv_iconvstr(char *input, size_t *input_len, char *output, size_t *output_len, int flags) {
  void *cd = _icv_open_attr(flags & (ICONVSTR_SKIP_NUL | ILLEGAL_REPLACE_CHARS), nullptr);
  if (cd == reinterpret_cast<void *>(-1)) return static_cast<size_t>(-1);
  auto *st = static_cast<iconv_state *>(cd);
  st->via_iconvstr = 1;
  char *in = input;
  char *out = output;
  size_t r = _icv_iconv(cd, &in, input_len, &out, output_len);
  const int e = st->_errno;
  int err = errno;
  if (e == 0) {
    if (_icv_iconv(cd, nullptr, input_len, &out, output_len) == static_cast<size_t>(-1)) {
      r = static_cast<size_t>(-1);
      err = errno;
    }
  } else if (e == EILSEQ || e == EINVAL) {
    // The output must hold everything before the bad character; when the
    // flush cannot write what was held back, the honest report is E2BIG.
    err = _icv_iconv(cd, nullptr, input_len, &out, output_len) == static_cast<size_t>(-1) ? E2BIG : e;
  }
  // After E2BIG the caller goes on from *input_len; code points held for a
  // composite were consumed but never written, so they count as not consumed.
  if (err == E2BIG && st->comp_buf_len != 0) *input_len += pair_held_input_bytes(st, input, in);
  _icv_close(cd);
  errno = err;
  return r;
}

}  // extern "C"
