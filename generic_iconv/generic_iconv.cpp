// The engine's entry points: open, close and the conversion call over the
// state's own descriptors.
#include <stdlib.h>

#include "generic_iconv/engine.h"
#include "generic_iconv/translit_loader.h"

extern "C" {

int _generic_iconv_open(iconv_state *st) {
  ICV_CONTRACT(st != nullptr && st->from_enc_udata == nullptr && st->to_enc_udata == nullptr,
               "st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL", ENGINE_FILE, 67,
               "_generic_iconv_open");
  ICV_CONTRACT(!st->from_wchar || !st->to_wchar, "!st->from_wchar || !st->to_wchar", ENGINE_FILE, 71,
               "_generic_iconv_open");
  ICV_CONTRACT(st->from_wchar ? (nullptr != st->from_enc->read_wchar) : 1,
               "st->from_wchar? (NULL != st->from_enc->read_wchar): 1", ENGINE_FILE, 73, "_generic_iconv_open");
  ICV_CONTRACT(st->to_wchar ? (nullptr != st->to_enc->output_wchar) : 1,
               "st->to_wchar? (NULL != st->to_enc->output_wchar): 1", ENGINE_FILE, 74, "_generic_iconv_open");
  int result = 1;
  if (st->from_enc->init_udata) result = st->from_enc->init_udata(&st->from_enc_udata) > 0;
  if (st->to_enc->init_udata && result) result = st->to_enc->init_udata(&st->to_enc_udata) > 0;
  // The library is looked up once per process and stays loaded; a state only
  // borrows its entry point, so translit_lib remains null here.
  st->translit_lib = nullptr;
  st->translit_fn = translit_lookup();
  return result;
}

void _generic_iconv_close(iconv_state *st) {
  if (st->from_enc_udata != nullptr) {
    free(st->from_enc_udata);
    st->from_enc_udata = nullptr;
  }
  if (st->to_enc_udata != nullptr) {
    free(st->to_enc_udata);
    st->to_enc_udata = nullptr;
  }
}

size_t _generic_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  if (st == nullptr) {
    errno = EBADF;
    return static_cast<size_t>(-1);
  }
  return engine::Engine<engine::DynFrom, engine::DynTo, engine::DynPair>::iconv(st, inbuf, inbytesleft, outbuf,
                                                                                outbytesleft);
}

}  // extern "C"
