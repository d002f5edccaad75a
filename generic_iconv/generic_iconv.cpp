// The engine's entry points: open, close and the conversion call over the
// state's own descriptors.
#include <stdlib.h>

#include "generic_iconv/engine.h"
#include "generic_iconv/translit_loader.h"

extern "C" {

int _generic_iconv_open(iconv_state *st) {
  ICV_REQUIRE(st != nullptr && st->from_enc_udata == nullptr && st->to_enc_udata == nullptr,
              contract::OPEN_FRESH_STATE);
  ICV_REQUIRE(!st->from_wchar || !st->to_wchar, contract::OPEN_ONE_WIDE_SIDE);
  ICV_REQUIRE(st->from_wchar ? (nullptr != st->from_enc->read_wchar) : 1, contract::OPEN_WIDE_READER);
  ICV_REQUIRE(st->to_wchar ? (nullptr != st->to_enc->output_wchar) : 1, contract::OPEN_WIDE_WRITER);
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
