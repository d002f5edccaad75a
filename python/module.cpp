// hkscs2008._codec: the codec's C functions and incremental bases on the
// CPython C API. Strings are read in their own storage and built from the
// engine's code points; strict, ignore, replace and the package's own
// handlers run inside the engine, any other handler is called per error as
// Python's codecs call it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string.h>

#include "encodings/UTF-8.h"
#include "generic_iconv/replacement.h"
#include "python/core.h"

namespace {

constexpr const char *NAME = "big5-hkscs-2008";
constexpr const char *ILLEGAL_REASON = "illegal multibyte sequence";
constexpr const char *INCOMPLETE_REASON = "incomplete multibyte sequence";
// Input characters of one hex string (IL--XX, NI--XX): its prefix and two digits.
static_assert(sizeof icv::ILLEGAL_HEX_PREFIX == sizeof icv::NON_ID_HEX_PREFIX);
constexpr size_t HEX_STRING_BYTES = sizeof icv::NON_ID_HEX_PREFIX / sizeof icv::NON_ID_HEX_PREFIX[0] + 2;

// ---------------------------------------------------------------- errors=

// How a call treats errors: an engine mode, and for HKPY_STOP the handler
// (null for strict).
struct Policy {
  int mode = HKPY_STOP;
  PyObject *handler = nullptr;  // borrowed from the errors name's lookup, owned by Call
  const char *name = "strict";
};

bool translit_warned;

// Resolves errors (null: strict); false with an exception set.
bool resolve(const char *errors, Policy *p) {
  p->name = errors != nullptr ? errors : "strict";
  const char *e = p->name;
  if (strcmp(e, "strict") == 0) p->mode = HKPY_STOP;
  else if (strcmp(e, "ignore") == 0) p->mode = HKPY_IGNORE;
  else if (strcmp(e, "replace") == 0) p->mode = HKPY_REPLACE;
  else if (strcmp(e, "hkscs-hex") == 0) p->mode = HKPY_HEX;
  else if (strcmp(e, "hkscs-restore") == 0) p->mode = HKPY_RESTORE;
  else if (strcmp(e, "hkscs-translit") == 0) p->mode = HKPY_TRANSLIT;
  else {
    p->mode = HKPY_STOP;
    p->name = e;
    p->handler = Py_None;  // looked up at the first error, as Python's codecs do
  }
  return true;
}

// Warns, once, that characters without a code became "?" for want of the
// library: after the first call that met one, not for text that needed none.
// A warning turned into an error fails that call and is given again.
bool warn_no_translit() {
  if (translit_warned || hkpy_translit_available()) return true;
  if (PyErr_WarnEx(PyExc_RuntimeWarning,
                   "hkscs2008: the transliteration library /usr/lib/iconv/64/glyphfold.so.1 is not installed; "
                   "characters without a code become '?'",
                   1) < 0)
    return false;
  translit_warned = true;
  return true;
}

// The handler object of a non-strict Policy, looked up once per call.
struct Handler {
  PyObject *fn = nullptr;
  ~Handler() { Py_XDECREF(fn); }
  PyObject *get(const Policy &p) {
    if (fn == nullptr) fn = PyCodec_LookupError(p.name);
    return fn;
  }
};

// A str made by the legacy C API (still legal before 3.12) has no storage
// of its kind until it is made ready; a no-op for every other str.
bool ready(PyObject *s) {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_READY(s) == 0;
#else
  (void)s;
  return true;
#endif
}

// Calls the handler with exc; on success *rep (new reference) and *pos set,
// the position made absolute and checked against len.
bool call_handler(PyObject *fn, PyObject *exc, Py_ssize_t len, bool encoding, PyObject **rep, Py_ssize_t *pos) {
  PyObject *res = PyObject_CallOneArg(fn, exc);
  if (res == nullptr) return false;
  PyObject *r = nullptr;
  Py_ssize_t p = 0;
  bool ok = PyTuple_Check(res) && PyTuple_GET_SIZE(res) == 2;
  if (ok) {
    r = PyTuple_GET_ITEM(res, 0);
    ok = (PyUnicode_Check(r) || (encoding && PyBytes_Check(r))) && PyLong_Check(PyTuple_GET_ITEM(res, 1));
  }
  if (ok && PyUnicode_Check(r) && !ready(r)) {
    Py_DECREF(res);
    return false;
  }
  if (!ok) {
    Py_DECREF(res);
    PyErr_SetString(PyExc_TypeError, encoding ? "encoding error handler must return (str, int) or (bytes, int) tuple"
                                              : "decoding error handler must return (str, int) tuple");
    return false;
  }
  p = PyLong_AsSsize_t(PyTuple_GET_ITEM(res, 1));
  if (p == -1 && PyErr_Occurred()) {
    Py_DECREF(res);
    return false;
  }
  if (p < 0) p += len;
  if (p < 0 || p > len) {
    Py_DECREF(res);
    PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds", p);
    return false;
  }
  *rep = Py_NewRef(r);
  *pos = p;
  Py_DECREF(res);
  return true;
}

// ---------------------------------------------------------------- growing output

// A growable output area: a bytes object (encoding) or a raw block (decoding).
struct Bytes {
  // Short output stays on the stack and becomes a bytes object of its size
  // at the end; longer output is written into the bytes object itself.
  unsigned char local[256];
  PyObject *obj = nullptr;
  size_t cap = 0, used = 0;
  ~Bytes() { Py_XDECREF(obj); }
  bool init(size_t n) {
    if (n <= sizeof local) {
      cap = sizeof local;
      return true;
    }
    cap = n;
    obj = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
    return obj != nullptr;
  }
  unsigned char *data() { return obj != nullptr ? reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(obj)) : local; }
  bool grow(size_t need) {
    size_t n = cap * 2 + 64;
    if (n < used + need) n = used + need;
    if (obj == nullptr) {
      obj = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
      if (obj == nullptr) return false;
      memcpy(PyBytes_AS_STRING(obj), local, used);
    } else if (_PyBytes_Resize(&obj, static_cast<Py_ssize_t>(n)) < 0) {
      return false;
    }
    cap = n;
    return true;
  }
  bool append(const void *p, size_t n) {
    if (cap - used < n && !grow(n)) return false;
    memcpy(data() + used, p, n);
    used += n;
    return true;
  }
  PyObject *finish() {
    if (obj == nullptr)
      return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(local), static_cast<Py_ssize_t>(used));
    if (_PyBytes_Resize(&obj, static_cast<Py_ssize_t>(used)) < 0) return nullptr;
    PyObject *r = obj;
    obj = nullptr;
    return r;
  }
};

struct Block {
  unsigned char local[1024];
  unsigned char *buf = local;
  size_t cap = sizeof local, used = 0;
  ~Block() {
    if (buf != local) PyMem_Free(buf);
  }
  bool reserve(size_t n) {
    if (n <= cap) return true;
    auto *b = static_cast<unsigned char *>(PyMem_Malloc(n));
    if (b == nullptr) {
      PyErr_NoMemory();
      return false;
    }
    memcpy(b, buf, used);
    if (buf != local) PyMem_Free(buf);
    buf = b;
    cap = n;
    return true;
  }
  bool grow(size_t need) { return reserve((cap * 2 + 64 > used + need) ? cap * 2 + 64 : used + need); }
  bool append(const void *p, size_t n) {
    if (cap - used < n && !grow(n)) return false;
    memcpy(buf + used, p, n);
    used += n;
    return true;
  }
};

// ---------------------------------------------------------------- encoding

// Encodes str with what the handler gave: strictly, flushed, as Python's
// codecs encode a replacement; false (with no exception) when it cannot.
bool encode_replacement(PyObject *rep, Bytes *out) {
  if (!ready(rep)) return false;
  hkpy_coder c;
  hkpy_init(&c, HKPY_STOP, 0);
  const int kind = PyUnicode_KIND(rep);
  const void *data = PyUnicode_DATA(rep);
  const size_t len = static_cast<size_t>(PyUnicode_GET_LENGTH(rep));
  size_t pos = 0;
  for (;;) {
    int s = hkpy_encode(&c, kind, data, len, &pos, out->data(), out->cap, &out->used);
    if (s == HKPY_FULL) {
      if (!out->grow(16)) return false;
      continue;
    }
    if (s != HKPY_DONE) return false;
    s = hkpy_encode_flush(&c, out->data(), out->cap, &out->used);
    if (s == HKPY_FULL) {
      if (!out->grow(16)) return false;
      continue;
    }
    return true;
  }
}

bool flush_encoder(hkpy_coder *c, Bytes *out) {
  if (!hkpy_holds(c)) return true;
  while (hkpy_encode_flush(c, out->data(), out->cap, &out->used) == HKPY_FULL)
    if (!out->grow(64)) return false;
  return true;
}

// Encodes input with c into new bytes; flush writes a held letter at the end.
PyObject *encode_with(hkpy_coder *c, const Policy &p, PyObject *input, bool flush) {
  const int kind = PyUnicode_KIND(input);
  const void *data = PyUnicode_DATA(input);
  const size_t len = static_cast<size_t>(PyUnicode_GET_LENGTH(input));
  Bytes out;
  if (!out.init(2 * len + 16)) return nullptr;
  Handler handler;
  PyObject *exc = nullptr;
  size_t pos = 0, lacking = 0;
  bool ok = true;
  while (ok) {
    const int s = hkpy_encode(c, kind, data, len, &pos, out.data(), out.cap, &out.used);
    lacking |= c->st.nonid_count;
    if (s == HKPY_DONE) break;
    if (s == HKPY_FULL) {
      ok = out.grow(64);
      continue;
    }
    // One character the engine stopped at: a lone surrogate or one without a code.
    const Py_ssize_t start = static_cast<Py_ssize_t>(pos), end = start + 1;
    if (exc == nullptr) {
      exc = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", NAME, input, start, end, ILLEGAL_REASON);
      if (exc == nullptr) {
        ok = false;
        break;
      }
    } else {
      PyUnicodeEncodeError_SetStart(exc, start);
      PyUnicodeEncodeError_SetEnd(exc, end);
    }
    if (p.handler == nullptr) {
      PyCodec_StrictErrors(exc);
      ok = false;
      break;
    }
    PyObject *fn = handler.get(p);
    PyObject *rep;
    Py_ssize_t next;
    if (fn == nullptr || !call_handler(fn, exc, static_cast<Py_ssize_t>(len), true, &rep, &next)) {
      ok = false;
      break;
    }
    // What the engine holds came before the error and goes out before the replacement.
    ok = flush_encoder(c, &out);
    if (ok && PyBytes_Check(rep)) {
      ok = out.append(PyBytes_AS_STRING(rep), static_cast<size_t>(PyBytes_GET_SIZE(rep)));
    } else if (ok && !encode_replacement(rep, &out)) {
      // A replacement that does not encode fails as the character it stands for.
      if (!PyErr_Occurred()) PyCodec_StrictErrors(exc);
      ok = false;
    }
    Py_DECREF(rep);
    pos = static_cast<size_t>(next);
  }
  Py_XDECREF(exc);
  if (ok && flush) ok = flush_encoder(c, &out);
  if (ok && lacking != 0 && p.mode == HKPY_TRANSLIT) ok = warn_no_translit();
  return ok ? out.finish() : nullptr;
}

// ---------------------------------------------------------------- decoding

// The decoder's output: UTF-8 under the restore mode (a block), else code
// points in the units of the narrowest str that holds them so far (one byte
// while they are ASCII or Latin-1, two in the BMP, else four), widened once
// when a character needs it. Short text is written on the stack and becomes
// a str of its length at the end; longer text is written into the str that
// is returned.
struct Text {
  Block b;  // UTF-8
  bool utf8 = false;
  uint32_t limit = 0x7F;  // the largest code point the units hold
  bool guessed = false;   // short text: limit a guess, the kind found at the end
  size_t unit = 1;        // bytes a unit
  alignas(4) unsigned char local[1024];
  PyObject *str = nullptr;  // null while the text is in local
  size_t cap = 0;           // units
  size_t bytes = 0;         // written, as the engine advances it
  ~Text() { Py_XDECREF(str); }
  static size_t unit_of(uint32_t limit) { return limit <= 0xFF ? 1 : limit <= 0xFFFF ? 2 : 4; }
  unsigned char *data() { return str != nullptr ? static_cast<unsigned char *>(PyUnicode_DATA(str)) : local; }
  // Room for `units` characters (a byte of input is at most one, but for hex strings).
  bool init(bool restore, size_t units) {
    utf8 = restore;
    if (utf8) return b.reserve(units + 64);
    cap = units + 64;
    if (cap <= sizeof local / 4) {  // stays local whatever the text needs
      cap = sizeof local;
      return true;
    }
    str = PyUnicode_New(static_cast<Py_ssize_t>(cap), limit);
    return str != nullptr;
  }
  // The engine's view: bytes.
  unsigned char *buf() { return utf8 ? b.buf : data(); }
  size_t cap_bytes() const { return utf8 ? b.cap : cap * unit; }
  size_t *used_bytes() { return utf8 ? &b.used : &bytes; }
  size_t count() const { return bytes / unit; }
  static uint32_t unit_at(const unsigned char *p, size_t u, size_t i) {
    if (u == 1) return p[i];
    if (u == 2) return reinterpret_cast<const uint16_t *>(p)[i];
    return reinterpret_cast<const uint32_t *>(p)[i];
  }
  static void set_unit(unsigned char *p, size_t u, size_t i, uint32_t cp) {
    if (u == 1) p[i] = static_cast<unsigned char>(cp);
    else if (u == 2) reinterpret_cast<uint16_t *>(p)[i] = static_cast<uint16_t>(cp);
    else reinterpret_cast<uint32_t *>(p)[i] = cp;
  }
  // n units of from_unit bytes at from as units of to_unit bytes at to; in
  // place (to == from) only wider, going backwards.
  static void convert(const unsigned char *from, size_t from_unit, unsigned char *to, size_t to_unit, size_t n) {
    if (from_unit == to_unit) {
      memmove(to, from, n * to_unit);
    } else if (to == from) {
      for (size_t i = n; i-- > 0;) set_unit(to, to_unit, i, unit_at(from, from_unit, i));
    } else {
      for (size_t i = 0; i < n; ++i) set_unit(to, to_unit, i, unit_at(from, from_unit, i));
    }
  }
  static uint32_t limit_of(uint32_t cp) {
    return cp <= 0x7F ? 0x7F : cp <= 0xFF ? 0xFF : cp <= 0xFFFF ? 0xFFFF : 0x10FFFF;
  }
  // Storage for `units` characters up to `new_limit`, what is written carried over.
  bool move_to(uint32_t new_limit, size_t units) {
    const size_t n = count();
    if (guessed && !(str == nullptr && units * unit_of(new_limit) <= sizeof local)) {
      // Leaving the stack with a guessed limit: the one the text needs.
      uint32_t max = new_limit == limit ? 0 : new_limit;
      for (size_t i = 0; i < n; ++i) max = unit_at(local, unit, i) > max ? unit_at(local, unit, i) : max;
      new_limit = limit_of(max);
      guessed = false;
    }
    const size_t new_unit = unit_of(new_limit);
    if (str == nullptr && units * new_unit <= sizeof local) {
      convert(local, unit, local, new_unit, n);
      cap = sizeof local / new_unit;
    } else if (str != nullptr && new_limit == limit) {
      if (PyUnicode_Resize(&str, static_cast<Py_ssize_t>(units)) < 0) return false;
      cap = units;
    } else {
      // What was written is all the old storage keeps while both are there.
      if (str != nullptr && PyUnicode_Resize(&str, static_cast<Py_ssize_t>(n)) < 0) return false;
      PyObject *wider = PyUnicode_New(static_cast<Py_ssize_t>(units), new_limit);
      if (wider == nullptr) return false;
      convert(data(), unit, static_cast<unsigned char *>(PyUnicode_DATA(wider)), new_unit, n);
      Py_XSETREF(str, wider);
      cap = units;
    }
    limit = new_limit;
    unit = new_unit;
    bytes = n * unit;
    return true;
  }
  bool grow(size_t more) {
    if (utf8) return b.grow(more);
    return move_to(limit, cap * 2 + more + 64);
  }
  // Short input with a byte above 0x7F is mostly text beyond Latin-1:
  // two-byte units from the start spare the call a stop to widen.
  void start_short(const unsigned char *in, size_t len) {
    if (str != nullptr || utf8 || count() != 0) return;
    for (size_t i = 0; i < len; ++i)
      if (in[i] >= 0x80) {
        limit = 0xFFFF;
        unit = 2;
        cap = sizeof local / 2;
        guessed = true;
        return;
      }
  }
  // Units that hold cp from here on, room for `more` characters after what is written.
  bool widen(uint32_t cp, size_t more) {
    if (utf8 || cp <= limit) return true;
    const uint32_t new_limit = cp <= 0xFF ? 0xFF : cp <= 0xFFFF ? 0xFFFF : 0x10FFFF;
    return move_to(new_limit, count() + more + 64);
  }
  bool widen(uint32_t cp) { return widen(cp, cap - count()); }
  bool put(uint32_t cp) {
    if (utf8) {
      unsigned char u[3] = {static_cast<unsigned char>(cp), 0xBF, 0xBD};
      if (cp >= 0x80) u[0] = 0xEF;  // only U+FFFD comes here
      return b.append(u, cp < 0x80 ? 1 : 3);
    }
    if (!widen(cp)) return false;
    if (count() == cap && !grow(64)) return false;
    unsigned char *d = data() + bytes;
    if (unit == 1) *d = static_cast<unsigned char>(cp);
    else if (unit == 2) {
      const uint16_t h = static_cast<uint16_t>(cp);
      memcpy(d, &h, 2);
    } else {
      memcpy(d, &cp, 4);
    }
    bytes += unit;
    return true;
  }
  // The text as a str: a character above each narrower limit was met, so
  // the limit gives the kind and the ASCII flag the characters need.
  PyObject *finish() {
    const size_t n = count();
    if (str == nullptr) {
      // Short text may have started in two-byte units (see start_short): the kind is found here.
      if (guessed)
        return PyUnicode_FromKindAndData(unit == 2 ? PyUnicode_2BYTE_KIND : PyUnicode_4BYTE_KIND, local,
                                         static_cast<Py_ssize_t>(n));
      PyObject *r = PyUnicode_New(static_cast<Py_ssize_t>(n), limit);
      if (r != nullptr) memcpy(PyUnicode_DATA(r), local, n * unit);
      return r;
    }
    if (PyUnicode_Resize(&str, static_cast<Py_ssize_t>(n)) < 0) return nullptr;
    PyObject *r = str;
    str = nullptr;
    return r;
  }
};

// Appends the handler's str as the decoder writes its output.
bool append_text(Text *out, PyObject *s) {
  if (out->utf8) {
    PyObject *b = PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass");
    if (b == nullptr) return false;
    const bool ok = out->b.append(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
    Py_DECREF(b);
    return ok;
  }
  if (!out->widen(PyUnicode_MAX_CHAR_VALUE(s))) return false;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  const int kind = PyUnicode_KIND(s);
  const void *data = PyUnicode_DATA(s);
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!out->put(PyUnicode_READ(kind, data, i))) return false;
  return true;
}

// The built-in modes' output for bytes cut at the end of the input, as the
// engine writes an illegal byte under them.
bool append_cut(Text *out, int mode, const unsigned char *cut, size_t n) {
  if (mode == HKPY_HEX) {
    bool ok = true;
    icv::fate_text(icv::Text::illegal_hex, cut, n, [&](uint32_t ch, icv::Part) { ok = ok && out->put(ch); });
    return ok;
  }
  if (mode == HKPY_REPLACE || mode == HKPY_TRANSLIT)
    for (size_t i = 0; i < n; ++i)
      if (!out->put(0xFFFD)) return false;
  return true;
}

// Each code point the restored bytes stand for, in order.
template <class Put>
void for_each_restored(const unsigned char *b, size_t n, Put &&put) {
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    const size_t k = enc::utf8::decode_passing_surrogates(b + i, n - i, &cp);
    if (k == 0) cp = 0xDC00 + b[i];
    i += k != 0 ? k : 1;
    put(cp);
  }
}

// Restored bytes read as UTF-8, each piece for itself: a restored lone
// surrogate stays one, and a byte that is no UTF-8 becomes surrogateescape's
// U+DC80-U+DCFF, whatever else the text holds.
PyObject *restored_text(const unsigned char *b, size_t n) {
  size_t chars = 0;
  uint32_t max = 0;
  for_each_restored(b, n, [&](uint32_t cp) {
    max = cp > max ? cp : max;
    ++chars;
  });
  PyObject *s = PyUnicode_New(static_cast<Py_ssize_t>(chars), max);
  if (s == nullptr) return nullptr;
  const int kind = PyUnicode_KIND(s);
  void *data = PyUnicode_DATA(s);
  size_t at = 0;
  for_each_restored(b, n, [&](uint32_t cp) { PyUnicode_WRITE(kind, data, static_cast<Py_ssize_t>(at++), cp); });
  return s;
}

PyObject *text_of(Text &out) { return out.utf8 ? restored_text(out.b.buf, out.b.used) : out.finish(); }

// One decoding call's errors: the exception, made at the first, reused after.
struct DecodeErrors {
  const Policy &p;
  PyObject *obj;  // the input as bytes; made here when null
  const unsigned char *in;
  size_t len;
  Handler handler;
  PyObject *made = nullptr, *exc = nullptr;
  ~DecodeErrors() {
    Py_XDECREF(exc);
    Py_XDECREF(made);
  }
  bool set(Py_ssize_t start, Py_ssize_t end, const char *reason) {
    if (exc != nullptr) {
      PyUnicodeDecodeError_SetStart(exc, start);
      PyUnicodeDecodeError_SetEnd(exc, end);
      return PyUnicodeDecodeError_SetReason(exc, reason) == 0;
    }
    if (obj == nullptr) {
      obj = made = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(in), static_cast<Py_ssize_t>(len));
      if (obj == nullptr) return false;
    }
    exc = PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnns", NAME, obj, start, end, reason);
    return exc != nullptr;
  }
  // The handler's answer for [start, end): its text into out, *pos where to go on.
  bool handle(hkpy_coder *c, Text *out, Py_ssize_t start, Py_ssize_t end, const char *reason, size_t *pos) {
    if (!set(start, end, reason)) return false;
    if (p.handler == nullptr) {
      PyCodec_StrictErrors(exc);
      return false;
    }
    PyObject *fn = handler.get(p);
    PyObject *rep;
    Py_ssize_t next;
    if (fn == nullptr || !call_handler(fn, exc, static_cast<Py_ssize_t>(len), false, &rep, &next)) return false;
    // Hex characters waiting before the error are text before the replacement.
    bool ok = true;
    while (ok && hkpy_decode_flush(c, out->buf(), out->cap_bytes(), out->used_bytes()) == HKPY_FULL) ok = out->grow(64);
    ok = ok && append_text(out, rep);
    Py_DECREF(rep);
    *pos = static_cast<size_t>(next);
    return ok;
  }
};

// The end of a decoding call: what waits is flushed (final) or, under the
// restore mode, a cut character's UTF-8 bytes carried to the next call.
bool finish_decode(hkpy_coder *c, Text *out, bool final, unsigned char *carry, size_t *carry_len) {
  if (final && hkpy_holds(c)) {
    while (hkpy_decode_flush(c, out->buf(), out->cap_bytes(), out->used_bytes()) == HKPY_FULL)
      if (!out->grow(64)) return false;
  } else if (out->utf8 && carry_len != nullptr) {
    const size_t k = enc::utf8::cut_tail(out->b.buf, out->b.used);
    memcpy(carry, out->b.buf + out->b.used - k, k);
    *carry_len = k;
    out->b.used -= k;
  }
  return true;
}

// Decodes in[0, len) with c. Final: bytes cut at the end are an error;
// otherwise they stay unconsumed (*consumed tells). carry: UTF-8 bytes the
// restore mode left from the last call; updated. obj is the input as bytes
// for the exception, made at the first error when null.
PyObject *decode_with(hkpy_coder *c, const Policy &p, PyObject *obj, const unsigned char *in, size_t len, bool final,
                      size_t *consumed, unsigned char *carry, size_t *carry_len) {
  Text out;
  // A byte is at most one character (but for hex strings, which grow it).
  if (!out.init(c->mode == HKPY_RESTORE, len)) return nullptr;
  out.start_short(in, len);
  if (carry_len != nullptr && *carry_len != 0) {
    out.b.append(carry, *carry_len);
    *carry_len = 0;
  }
  DecodeErrors errors{p, obj, in, len, {}};
  size_t pos = 0;
  bool ok = true;
  while (ok) {
    hkpy_set_limit(c, out.limit);  // a handler's text may have widened the output
    const int s = hkpy_decode(c, in, len, &pos, out.buf(), out.cap_bytes(), out.used_bytes());
    if (s == HKPY_DONE || (s == HKPY_INCOMPLETE && !final)) break;
    const auto start = static_cast<Py_ssize_t>(pos);
    if (s == HKPY_FULL) {
      ok = out.grow(64);
    } else if (s == HKPY_WIDE) {
      ok = out.widen(c->wide, len - pos);
    } else if (s == HKPY_INCOMPLETE && p.mode != HKPY_STOP && p.mode != HKPY_RESTORE) {
      ok = append_cut(&out, p.mode, in + pos, len - pos);
      pos = len;
    } else if (s == HKPY_INCOMPLETE) {
      ok = errors.handle(c, &out, start, static_cast<Py_ssize_t>(len), INCOMPLETE_REASON, &pos);
    } else {
      const auto end = start + static_cast<Py_ssize_t>(hkpy_illegal_span(in + pos, len - pos));
      ok = errors.handle(c, &out, start, end, ILLEGAL_REASON, &pos);
    }
  }
  if (!ok || !finish_decode(c, &out, final, carry, carry_len)) return nullptr;
  *consumed = pos;
  return text_of(out);
}

// ---------------------------------------------------------------- stateless functions

PyObject *as_str(PyObject *o) {
  PyObject *s = PyUnicode_Check(o) ? Py_NewRef(o) : PyObject_Str(o);
  if (s != nullptr && !ready(s)) Py_CLEAR(s);
  return s;
}

// errors as str or None; false with an exception set.
bool errors_arg(PyObject *o, const char **errors) {
  if (o == nullptr || o == Py_None) {
    *errors = nullptr;
    return true;
  }
  if (!PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "errors must be a string or None");
    return false;
  }
  *errors = PyUnicode_AsUTF8(o);
  return *errors != nullptr;
}

// The arguments of a METH_FASTCALL | METH_KEYWORDS call, by position or by
// name, as PyArg_ParseTupleAndKeywords takes them but without building a
// tuple: a short string's call costs little more than its conversion.
// Names from `positional` on are keyword-only.
template <size_t N>
bool parse_args(const char *fn, const char *const (&names)[N], size_t required, size_t positional,
                PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject *(&out)[N]) {
  for (PyObject *&o : out) o = nullptr;
  static_assert(N > 0);
  if (positional > N) positional = N;
  if (nargs > static_cast<Py_ssize_t>(positional)) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional arguments (%zd given)", fn, positional, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject *name = PyTuple_GET_ITEM(kwnames, k);
    size_t j = 0;
    while (j < N && PyUnicode_CompareWithASCIIString(name, names[j]) != 0) ++j;
    if (j == N) {
      PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s()", name, fn);
      return false;
    }
    if (out[j] != nullptr) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)", fn, names[j], j + 1);
      return false;
    }
    out[j] = args[nargs + k];
  }
  for (size_t j = 0; j < required; ++j)
    if (out[j] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", fn, names[j], j + 1);
      return false;
    }
  return true;
}

// (result, length consumed), taking the reference to result.
PyObject *result_pair(PyObject *result, size_t consumed) {
  PyObject *n = PyLong_FromSize_t(consumed);
  PyObject *t = n != nullptr ? PyTuple_New(2) : nullptr;
  if (t == nullptr) {
    Py_DECREF(result);
    Py_XDECREF(n);
    return nullptr;
  }
  PyTuple_SET_ITEM(t, 0, result);
  PyTuple_SET_ITEM(t, 1, n);
  return t;
}

// A flag argument: its truth, `absent` when left out; -1 with an exception.
int flag_arg(PyObject *o, int absent) { return o == nullptr ? absent : PyObject_IsTrue(o); }

// encode(input, errors=None, profile=0), as str.encode and codecs.Codec.encode call it.
PyObject *py_encode(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  static const char *const names[] = {"input", "errors", "profile"};
  PyObject *a[3];
  if (!parse_args("encode", names, 1, 2, args, nargs, kwnames, a)) return nullptr;
  const long profile = a[2] != nullptr ? PyLong_AsLong(a[2]) : 0;
  if (profile == -1 && PyErr_Occurred()) return nullptr;
  PyObject *input = a[0];
  const char *errors;
  if (!errors_arg(a[1], &errors)) return nullptr;
  Policy p;
  if (!resolve(errors, &p)) return nullptr;
  PyObject *s = as_str(input);
  if (s == nullptr) return nullptr;
  hkpy_coder c;
  hkpy_init(&c, p.mode, 0);
  hkpy_set_profile(&c, static_cast<int>(profile));
  PyObject *b = encode_with(&c, p, s, true);
  PyObject *r = b != nullptr ? result_pair(b, static_cast<size_t>(PyUnicode_GET_LENGTH(s))) : nullptr;
  Py_DECREF(s);
  return r;
}

PyObject *py_decode(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  static const char *const names[] = {"input", "errors", "final", "profile"};
  PyObject *a[4];
  if (!parse_args("decode", names, 1, 3, args, nargs, kwnames, a)) return nullptr;
  PyObject *input = a[0];
  Py_buffer buf;
  const char *errors;
  if (!errors_arg(a[1], &errors)) return nullptr;
  const int final = flag_arg(a[2], 1);
  if (final < 0) return nullptr;
  const long profile = a[3] != nullptr ? PyLong_AsLong(a[3]) : 0;
  if (profile == -1 && PyErr_Occurred()) return nullptr;
  if (PyObject_GetBuffer(input, &buf, PyBUF_SIMPLE) < 0) return nullptr;
  Policy p;
  PyObject *r = nullptr;
  if (resolve(errors, &p)) {
    hkpy_coder c;
    hkpy_init(&c, p.mode, 1);
    hkpy_set_profile(&c, static_cast<int>(profile));
    size_t consumed = 0;
    unsigned char carry[4];
    size_t carry_len = 0;
    PyObject *s =
        decode_with(&c, p, PyBytes_Check(input) ? input : nullptr, static_cast<const unsigned char *>(buf.buf),
                    static_cast<size_t>(buf.len), final, &consumed, carry, &carry_len);
    // Without final, what the call holds is not consumed: the caller gives
    // those bytes again with the next (StreamReader, codecs.open). Waiting hex
    // characters are a byte each; each carried UTF-8 byte was a hex string.
    unsigned char waiting[8];
    if (!final) consumed -= hkpy_waiting(&c, waiting, sizeof waiting) + HEX_STRING_BYTES * carry_len;
    if (s != nullptr) r = result_pair(s, consumed);
  }
  PyBuffer_Release(&buf);
  return r;
}

// ---------------------------------------------------------------- incremental objects

// errors= of an incremental object: the name kept alive for the policy.
bool set_errors(PyObject **slot, Policy *p, PyObject *value) {
  if (value == nullptr || !PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "errors must be a string");
    return false;
  }
  const char *name = PyUnicode_AsUTF8(value);
  Policy np;
  if (name == nullptr || !resolve(name, &np)) return false;
  Py_INCREF(value);
  Py_XSETREF(*slot, value);
  *p = np;
  return true;
}

struct EncoderObject {
  PyObject_HEAD hkpy_coder c;
  Policy p;
  PyObject *errors;
};

struct DecoderObject {
  PyObject_HEAD hkpy_coder c;
  Policy p;
  PyObject *errors;
  unsigned char pending[32];  // input bytes a call left unconsumed (a lead byte cut by the call's end)
  size_t pending_len;
  unsigned char carry[4];  // restore mode: UTF-8 bytes of a character cut between calls
  size_t carry_len;
};

// An object in a valid state before __init__ runs (or if it never does, as
// in a subclass that does not call it): strict, nothing held.
template <class T, int Decoding>
PyObject *coder_new(PyTypeObject *type, PyObject *, PyObject *) {
  PyObject *self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto *o = reinterpret_cast<T *>(self);
  o->p = Policy{};
  hkpy_init(&o->c, HKPY_STOP, Decoding);
  o->errors = PyUnicode_FromString("strict");
  if (o->errors == nullptr) Py_CLEAR(self);
  return self;
}

template <class T>
int coder_init(PyObject *self, PyObject *args, PyObject *kw, int decoding) {
  static const char *kwlist[] = {"errors", "profile", nullptr};
  PyObject *errors = nullptr;
  int profile = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kw, "|Oi:__init__", const_cast<char **>(kwlist), &errors, &profile)) return -1;
  auto *o = reinterpret_cast<T *>(self);
  PyObject *name = errors != nullptr && errors != Py_None ? Py_NewRef(errors) : PyUnicode_FromString("strict");
  if (name == nullptr) return -1;
  const bool ok = set_errors(&o->errors, &o->p, name);
  Py_DECREF(name);
  if (!ok) return -1;
  hkpy_init(&o->c, o->p.mode, decoding);
  hkpy_set_profile(&o->c, profile);
  return 0;
}

template <class T>
void coder_dealloc(PyObject *self) {
  auto *o = reinterpret_cast<T *>(self);
  PyTypeObject *tp = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(o->errors);
  tp->tp_free(self);
  Py_DECREF(tp);
}

template <class T>
PyObject *get_errors(PyObject *self, void *) {
  return Py_NewRef(reinterpret_cast<T *>(self)->errors);
}

// A new policy keeps what the object holds; only the engine's flags change.
template <class T>
int put_errors(PyObject *self, PyObject *value, void *) {
  auto *o = reinterpret_cast<T *>(self);
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "cannot delete errors");
    return -1;
  }
  if (!set_errors(&o->errors, &o->p, value)) return -1;
  hkpy_coder fresh;
  hkpy_init(&fresh, o->p.mode, o->c.decoding);
  o->c.st.flags = (fresh.st.flags & ~PROFILE_FLAGS) | (o->c.st.flags & PROFILE_FLAGS);
  o->c.st.translit_fn = fresh.st.translit_fn;
  o->c.st.to_enc = fresh.st.to_enc;
  o->c.mode = fresh.mode;
  return 0;
}

// encode(input, final): with final left out, the text is taken to be all
// there is for now and a held Ê or ê goes out at the end of the call:
// io.TextIOWrapper calls so and never says final=True, not even at close.
// Only a caller that passes final=False keeps the letter for the next call.
PyObject *enc_encode(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  static const char *const names[] = {"input", "final"};
  PyObject *a[2];
  if (!parse_args("encode", names, 1, 2, args, nargs, kwnames, a)) return nullptr;
  auto *o = reinterpret_cast<EncoderObject *>(self);
  const int flush = flag_arg(a[1], 1);
  if (flush < 0) return nullptr;
  PyObject *s = as_str(a[0]);
  if (s == nullptr) return nullptr;
  const hkpy_coder saved = o->c;
  PyObject *b = encode_with(&o->c, o->p, s, flush != 0);
  Py_DECREF(s);
  if (b == nullptr) o->c = saved;  // a call that raises leaves the state as it was
  return b;
}

PyObject *enc_reset(PyObject *self, PyObject *) {
  hkpy_reset(&reinterpret_cast<EncoderObject *>(self)->c);
  Py_RETURN_NONE;
}

// The state as an int: 0 with nothing held; the held letter (1 for Ê, 2
// for ê) in bits 0-1, the number of waiting hex characters in bits 2-4 and
// the characters seven bits each above.
PyObject *enc_getstate(PyObject *self, PyObject *) {
  const hkpy_coder &c = reinterpret_cast<EncoderObject *>(self)->c;
  const uint32_t letter = hkpy_held_letter(&c);
  unsigned char w[8];
  const size_t n = hkpy_waiting(&c, w, sizeof w);
  unsigned long long v = letter == 0xCA ? 1 : letter == 0xEA ? 2 : 0;
  v |= static_cast<unsigned long long>(n) << 2;
  for (size_t i = 0; i < n; ++i) v |= static_cast<unsigned long long>(w[i] & 0x7F) << (5 + 7 * i);
  return PyLong_FromUnsignedLongLong(v);
}

PyObject *enc_setstate(PyObject *self, PyObject *state) {
  const unsigned long long v = PyLong_AsUnsignedLongLong(state);
  if (PyErr_Occurred()) return nullptr;
  if (v >> 40 != 0 || (v & 3) == 3 || ((v >> 2) & 7) > 5) {
    PyErr_SetString(PyExc_ValueError, "not a state of this encoder");
    return nullptr;
  }
  unsigned char w[5];
  const size_t n = (v >> 2) & 7;
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<unsigned char>((v >> (5 + 7 * i)) & 0x7F);
  const uint32_t letter = (v & 3) == 1 ? 0xCA : (v & 3) == 2 ? 0xEA : 0;
  hkpy_set_held(&reinterpret_cast<EncoderObject *>(self)->c, letter, w, n);
  Py_RETURN_NONE;
}

int enc_init(PyObject *self, PyObject *args, PyObject *kw) { return coder_init<EncoderObject>(self, args, kw, 0); }
int dec_init(PyObject *self, PyObject *args, PyObject *kw) { return coder_init<DecoderObject>(self, args, kw, 1); }

PyObject *dec_decode(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  static const char *const names[] = {"input", "final"};
  PyObject *a[2];
  if (!parse_args("decode", names, 1, 2, args, nargs, kwnames, a)) return nullptr;
  PyObject *input = a[0];
  const int final = flag_arg(a[1], 0);
  if (final < 0) return nullptr;
  auto *o = reinterpret_cast<DecoderObject *>(self);
  Py_buffer buf;
  if (PyObject_GetBuffer(input, &buf, PyBUF_SIMPLE) < 0) return nullptr;
  // Bytes left from the last call come first; the exception's object is
  // then both together, as in Python's own multibyte codecs.
  PyObject *joined = nullptr;
  const unsigned char *in = static_cast<const unsigned char *>(buf.buf);
  size_t len = static_cast<size_t>(buf.len);
  if (o->pending_len != 0) {
    joined = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(o->pending_len + len));
    if (joined == nullptr) {
      PyBuffer_Release(&buf);
      return nullptr;
    }
    memcpy(PyBytes_AS_STRING(joined), o->pending, o->pending_len);
    memcpy(PyBytes_AS_STRING(joined) + o->pending_len, in, len);
    in = reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(joined));
    len += o->pending_len;
  }
  const hkpy_coder saved = o->c;
  unsigned char saved_carry[4];
  memcpy(saved_carry, o->carry, sizeof saved_carry);
  const size_t saved_carry_len = o->carry_len;
  size_t consumed = 0;
  PyObject *obj = joined != nullptr ? joined : PyBytes_Check(input) ? input : nullptr;
  PyObject *s = decode_with(&o->c, o->p, obj, in, len, final != 0, &consumed, o->carry, &o->carry_len);
  if (s != nullptr) {
    const size_t left = len - consumed;
    if (left > sizeof o->pending) {
      Py_CLEAR(s);
      PyErr_SetString(PyExc_UnicodeError, "pending buffer overflow");
    } else {
      memcpy(o->pending, in + consumed, left);
      o->pending_len = left;
    }
  }
  if (s == nullptr) {
    o->c = saved;
    memcpy(o->carry, saved_carry, sizeof saved_carry);
    o->carry_len = saved_carry_len;
  } else if (final) {
    hkpy_reset(&o->c);
    o->pending_len = 0;
    o->carry_len = 0;
  }
  Py_XDECREF(joined);
  PyBuffer_Release(&buf);
  return s;
}

PyObject *dec_reset(PyObject *self, PyObject *) {
  auto *o = reinterpret_cast<DecoderObject *>(self);
  hkpy_reset(&o->c);
  o->pending_len = 0;
  o->carry_len = 0;
  Py_RETURN_NONE;
}

// (bytes not yet decoded, flags): the bytes are waiting hex characters and a
// cut lead byte; flags is 0 but under hkscs-restore, where it carries the
// restored UTF-8 bytes of a character cut between calls (below 2**26, as
// io.TextIOWrapper's tell() needs).
PyObject *dec_getstate(PyObject *self, PyObject *) {
  auto *o = reinterpret_cast<DecoderObject *>(self);
  unsigned char b[8 + sizeof o->pending];
  const size_t n = hkpy_waiting(&o->c, b, 8);
  memcpy(b + n, o->pending, o->pending_len);
  unsigned long flags = 0;
  if (o->carry_len != 0) {
    flags = o->carry_len;
    for (size_t i = 0; i < o->carry_len; ++i) flags |= static_cast<unsigned long>(o->carry[i]) << (2 + 8 * i);
  }
  return Py_BuildValue("(y#k)", reinterpret_cast<const char *>(b), static_cast<Py_ssize_t>(n + o->pending_len), flags);
}

PyObject *dec_setstate(PyObject *self, PyObject *state) {
  auto *o = reinterpret_cast<DecoderObject *>(self);
  PyObject *bytes;
  unsigned long flags;
  if (!PyArg_ParseTuple(state, "Sk:setstate", &bytes, &flags)) return nullptr;
  const size_t n = static_cast<size_t>(PyBytes_GET_SIZE(bytes));
  const size_t carried = flags & 3;
  if (n > sizeof o->pending || (flags >> (2 + 8 * carried)) != 0 || (carried != 0 && o->p.mode != HKPY_RESTORE)) {
    PyErr_SetString(PyExc_ValueError, "not a state of this decoder");
    return nullptr;
  }
  hkpy_reset(&o->c);
  memcpy(o->pending, PyBytes_AS_STRING(bytes), n);
  o->pending_len = n;
  o->carry_len = carried;
  for (size_t i = 0; i < o->carry_len; ++i) o->carry[i] = static_cast<unsigned char>(flags >> (2 + 8 * i));
  Py_RETURN_NONE;
}

int coder_traverse(PyObject *self, visitproc visit, void *arg) {
  Py_VISIT(Py_TYPE(self));
  return 0;
}

PyMethodDef enc_methods[] = {
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(enc_encode)), METH_FASTCALL | METH_KEYWORDS,
     "encode(input, final=<omitted>) -> bytes\n\nWith final omitted a trailing \\u00ca or \\u00ea goes out at once; "
     "final=False holds it for the next call."},
    {"reset", enc_reset, METH_NOARGS, "Drops what is held."},
    {"getstate", enc_getstate, METH_NOARGS, "The state as an int, 0 when nothing is held."},
    {"setstate", enc_setstate, METH_O, "Puts back a state from getstate()."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef dec_methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dec_decode)), METH_FASTCALL | METH_KEYWORDS,
     "decode(input, final=False) -> str\n\nA lead byte cut by the end of input waits for the next call."},
    {"reset", dec_reset, METH_NOARGS, "Drops what is held."},
    {"getstate", dec_getstate, METH_NOARGS, "(undecoded bytes, flags)."},
    {"setstate", dec_setstate, METH_O, "Puts back a state from getstate()."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef enc_getset[] = {
    {"errors", get_errors<EncoderObject>, put_errors<EncoderObject>, "The error handler's name.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef dec_getset[] = {
    {"errors", get_errors<DecoderObject>, put_errors<DecoderObject>, "The error handler's name.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot enc_slots[] = {
    {Py_tp_new, reinterpret_cast<void *>(coder_new<EncoderObject, 0>)},
    {Py_tp_init, reinterpret_cast<void *>(enc_init)},
    {Py_tp_dealloc, reinterpret_cast<void *>(coder_dealloc<EncoderObject>)},
    {Py_tp_traverse, reinterpret_cast<void *>(coder_traverse)},
    {Py_tp_methods, enc_methods},
    {Py_tp_getset, enc_getset},
    {Py_tp_doc, const_cast<char *>("Incremental Big5-HKSCS-2008 encoder (base of hkscs2008.IncrementalEncoder).")},
    {0, nullptr},
};
PyType_Slot dec_slots[] = {
    {Py_tp_new, reinterpret_cast<void *>(coder_new<DecoderObject, 1>)},
    {Py_tp_init, reinterpret_cast<void *>(dec_init)},
    {Py_tp_dealloc, reinterpret_cast<void *>(coder_dealloc<DecoderObject>)},
    {Py_tp_traverse, reinterpret_cast<void *>(coder_traverse)},
    {Py_tp_methods, dec_methods},
    {Py_tp_getset, dec_getset},
    {Py_tp_doc, const_cast<char *>("Incremental Big5-HKSCS-2008 decoder (base of hkscs2008.IncrementalDecoder).")},
    {0, nullptr},
};

PyType_Spec enc_type = {"hkscs2008._codec.IncrementalEncoderBase", sizeof(EncoderObject), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, enc_slots};
PyType_Spec dec_type = {"hkscs2008._codec.IncrementalDecoderBase", sizeof(DecoderObject), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, dec_slots};

PyObject *py_translit_available(PyObject *, PyObject *) { return PyBool_FromLong(hkpy_translit_available()); }

// Tests point the library lookup at a build tree's copy (None: the real path).
PyObject *py_set_translit_path(PyObject *, PyObject *arg) {
  static PyObject *kept;
  if (arg == Py_None) {
    hkpy_set_translit_path(nullptr);
    Py_CLEAR(kept);
  } else {
    PyObject *b = PyUnicode_EncodeFSDefault(arg);
    if (b == nullptr) return nullptr;
    hkpy_set_translit_path(PyBytes_AS_STRING(b));
    Py_XSETREF(kept, b);
  }
  translit_warned = false;
  Py_RETURN_NONE;
}

PyMethodDef module_methods[] = {
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_encode)), METH_FASTCALL | METH_KEYWORDS,
     "encode(input, errors=None, *, profile=0) -> (bytes, length consumed)"},
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decode)), METH_FASTCALL | METH_KEYWORDS,
     "decode(input, errors=None, final=True, *, profile=0) -> (str, length consumed)"},
    {"translit_available", py_translit_available, METH_NOARGS,
     "Whether the transliteration library is installed at its fixed path."},
    {"_set_translit_path", py_set_translit_path, METH_O, "Test hook: another transliteration library file."},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject *m) {
  if (PyModule_AddIntConstant(m, "PROFILE_WEB", HKPY_PROFILE_WEB) < 0 ||
      PyModule_AddIntConstant(m, "PROFILE_WEB_READINGS", HKPY_PROFILE_WEB_READINGS) < 0 ||
      PyModule_AddIntConstant(m, "PROFILE_EUDC", HKPY_PROFILE_EUDC) < 0)
    return -1;
  PyObject *enc = PyType_FromSpec(&enc_type);
  if (enc == nullptr || PyModule_AddObject(m, "IncrementalEncoderBase", enc) < 0) {
    Py_XDECREF(enc);
    return -1;
  }
  PyObject *dec = PyType_FromSpec(&dec_type);
  if (dec == nullptr || PyModule_AddObject(m, "IncrementalDecoderBase", dec) < 0) {
    Py_XDECREF(dec);
    return -1;
  }
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "hkscs2008._codec",
    "The big5-hkscs-2008 codec's C functions.",
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__codec(void) { return PyModuleDef_Init(&module_def); }
