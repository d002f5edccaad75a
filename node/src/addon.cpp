// hkscs2008's native part on Node-API: the engine core the Python codec
// drives (python/core.h), over JavaScript strings (UTF-16 units) and byte
// views. One-shot calls, incremental coders with their report, and the same
// calls off the main thread. The JavaScript side (index.js) checks options
// and builds the streams and the TextDecoder-like classes on these.
#include <napi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "encodings/UTF-8.h"
#include "generic_iconv/report.h"
#include "python/core.h"

namespace {

// V8's longest string (String::kMaxLength on 64-bit hosts): longer output is refused.
constexpr size_t MAX_STRING = (size_t{1} << 29) - 24;
// The largest Buffer Node 20 makes (buffer.constants.MAX_LENGTH).
constexpr size_t MAX_BUFFER = size_t{1} << 32;

bool is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// ---------------------------------------------------------------- what went wrong

// A conversion error, kept apart from the environment so that a worker
// thread can produce it and the main thread throw it.
struct Failure {
  const char *code = nullptr;  // null: none
  char message[200] = {};
  double offset = 0;
  int64_t code_point = -1;  // a character without a code (encoding), else -1
  unsigned char bytes[8] = {};
  size_t nbytes = 0;
  bool range = false;  // a RangeError (too large), not a conversion error
};

void fail_range(Failure *f, const char *what) {
  f->code = "ERR_HKSCS_TOO_LARGE";
  f->range = true;
  snprintf(f->message, sizeof f->message, "%s", what);
}

Napi::Value error_value(Napi::Env env, const Failure &f) {
  Napi::Error e =
      f.range ? static_cast<Napi::Error>(Napi::RangeError::New(env, f.message)) : Napi::Error::New(env, f.message);
  Napi::Object o = e.Value();
  o.Set("code", Napi::String::New(env, f.code));
  if (!f.range) {
    o.Set("offset", Napi::Number::New(env, f.offset));
    if (f.code_point >= 0) o.Set("codePoint", Napi::Number::New(env, static_cast<double>(f.code_point)));
    if (f.nbytes != 0 || f.code_point < 0) o.Set("bytes", Napi::Buffer<unsigned char>::Copy(env, f.bytes, f.nbytes));
  }
  return o;
}

void throw_failure(Napi::Env env, const Failure &f) { napi_throw(env, error_value(env, f)); }

void throw_type(Napi::Env env, const char *what) { Napi::TypeError::New(env, what).ThrowAsJavaScriptException(); }

void hex_bytes(char *out, size_t cap, const unsigned char *b, size_t n) {
  size_t k = 0;
  for (size_t i = 0; i < n && k + 3 < cap; ++i)
    k += static_cast<size_t>(snprintf(out + k, cap - k, i ? " %02x" : "%02x", b[i]));
}

// ---------------------------------------------------------------- growing memory

// A malloc'd block that knows its size.
struct Block {
  void *p = nullptr;
  size_t size = 0;
  bool get(size_t n) {
    p = malloc(n);
    size = n;
    return p != nullptr;
  }
  void put() {
    free(p);
    p = nullptr;
  }
};

// Output bytes (or units), short ones on the stack.
struct Out {
  unsigned char local[1024];
  unsigned char *buf = local;
  size_t cap = sizeof local, used = 0;
  Block block;
  bool failed = false;
  Out() = default;
  Out(const Out &) = delete;
  Out &operator=(const Out &) = delete;
  ~Out() { block.put(); }
  // Writes into memory the caller owns (until it needs more).
  void use(unsigned char *p, size_t n) {
    buf = p;
    cap = n;
  }
  bool reserve(size_t n) {
    if (n <= cap) return true;
    Block b;
    if (!b.get(n)) {
      failed = true;
      return false;
    }
    memcpy(b.p, buf, used);
    block.put();
    block = b;
    buf = static_cast<unsigned char *>(b.p);
    cap = b.size;
    return true;
  }
  bool grow(size_t need) { return reserve(cap * 2 + 64 > used + need ? cap * 2 + 64 : used + need); }
  bool append(const void *p, size_t n) {
    if (cap - used < n && !grow(n)) return false;
    memcpy(buf + used, p, n);
    used += n;
    return true;
  }
  bool unit(uint16_t u) { return append(&u, 2); }
};

// ---------------------------------------------------------------- the report

struct Spot {
  double offset = 0;  // from the stream's start: UTF-16 units (encoding) or bytes (decoding)
  uint32_t code_point = 0;
  unsigned char bytes[8] = {};  // the Big5 code (a profile's), the illegal bytes, a lone surrogate's UTF-8
  size_t nbytes = 0;
};

// What became of the characters of a call (or of all calls, the stream).
struct Report {
  double in = 0, out = 0;  // input units (encoding) or bytes (decoding) consumed; output bytes or units written
  double lacking = 0, illegal = 0;
  double replaced = 0, transliterated = 0, discarded = 0, hex = 0;
  double web = 0, eudc = 0;  // what the profiles let through
  Spot first_lacking, first_illegal, first_web, first_eudc;
};

void add(Report *s, const Report &c) {
  if (s->lacking == 0 && c.lacking != 0) s->first_lacking = c.first_lacking;
  if (s->illegal == 0 && c.illegal != 0) s->first_illegal = c.first_illegal;
  if (s->web == 0 && c.web != 0) s->first_web = c.first_web;
  if (s->eudc == 0 && c.eudc != 0) s->first_eudc = c.first_eudc;
  s->in += c.in;
  s->out += c.out;
  s->lacking += c.lacking;
  s->illegal += c.illegal;
  s->replaced += c.replaced;
  s->transliterated += c.transliterated;
  s->discarded += c.discarded;
  s->hex += c.hex;
  s->web += c.web;
  s->eudc += c.eudc;
}

// A coder's record for the engine's report (hkpy_*_reporting), and the
// call's Report that each engine call's counts go into: the coder's, so that
// a call without a report clears none.
struct Tally {
  icv_module_state m{};
  Report call;
};

void spot_bytes(Spot *s, const unsigned char *b, size_t n) {
  s->nbytes = n < sizeof s->bytes ? n : sizeof s->bytes;
  memcpy(s->bytes, b, s->nbytes);
}

// One engine call's report (c) into r. at(b): the stream offset of the
// call's input byte b. Encoding, kind is the input's units (2 or 4) and out
// the call's output; decoding, kind is 0.
template <class At>
void fold(Report *r, const icv_report &c, At at, int kind, const unsigned char *out) {
  if (c.lacking != 0 && r->lacking == 0) {
    r->first_lacking.offset = at(c.first_lacking.in_offset);
    r->first_lacking.code_point = c.first_lacking.code_point;
  }
  if (c.illegal != 0 && r->illegal == 0) {
    Spot &s = r->first_illegal;
    s.offset = at(c.first_illegal.in_offset);
    if (kind == 0) {
      spot_bytes(&s, c.first_illegal.bytes, c.first_illegal.len);
    } else {  // a lone surrogate, shown as its UTF-8 form
      uint32_t u = 0;
      if (kind == 2) {
        uint16_t h;
        memcpy(&h, c.first_illegal.bytes, 2);
        u = h;
      } else {
        memcpy(&u, c.first_illegal.bytes, 4);
      }
      s.code_point = u;
      s.nbytes = enc::utf8::encode_char(u, s.bytes);
    }
  }
  // A profile's character: its code point and its Big5 code (read, or written).
  const icv_spot *const firsts[] = {&c.first_web, &c.first_eudc};
  Spot *const mine[] = {&r->first_web, &r->first_eudc};
  const double counts[] = {static_cast<double>(c.web), static_cast<double>(c.eudc)};
  const double had[] = {r->web, r->eudc};
  for (int i = 0; i < 2; ++i) {
    if (counts[i] == 0 || had[i] != 0) continue;
    mine[i]->offset = at(firsts[i]->in_offset);
    mine[i]->code_point = firsts[i]->code_point;
    if (kind == 0) spot_bytes(mine[i], firsts[i]->bytes, firsts[i]->len);
    else spot_bytes(mine[i], out + firsts[i]->out_offset, 2);
  }
  r->lacking += static_cast<double>(c.lacking);
  r->illegal += static_cast<double>(c.illegal);
  r->replaced += static_cast<double>(c.lacking_replaced + c.illegal_replaced);
  r->transliterated += static_cast<double>(c.lacking_transliterated);
  r->discarded += static_cast<double>(c.lacking_discarded + c.illegal_discarded);
  r->hex += static_cast<double>(c.lacking_hex + c.illegal_hex);
  r->web += counts[0];
  r->eudc += counts[1];
}

Napi::Value spot_value(Napi::Env env, const Spot &s, bool code_point, bool bytes) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("offset", Napi::Number::New(env, s.offset));
  if (code_point) o.Set("codePoint", Napi::Number::New(env, s.code_point));
  if (bytes) o.Set("bytes", Napi::Buffer<unsigned char>::Copy(env, s.bytes, s.nbytes));
  return o;
}

Napi::Value report_value(Napi::Env env, const Report &r) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("inLength", Napi::Number::New(env, r.in));
  o.Set("outLength", Napi::Number::New(env, r.out));
  o.Set("lacking", Napi::Number::New(env, r.lacking));
  o.Set("illegal", Napi::Number::New(env, r.illegal));
  o.Set("replaced", Napi::Number::New(env, r.replaced));
  o.Set("transliterated", Napi::Number::New(env, r.transliterated));
  o.Set("discarded", Napi::Number::New(env, r.discarded));
  o.Set("hex", Napi::Number::New(env, r.hex));
  o.Set("web", Napi::Number::New(env, r.web));
  o.Set("eudc", Napi::Number::New(env, r.eudc));
  o.Set("firstLacking", r.lacking != 0 ? spot_value(env, r.first_lacking, true, false) : env.Null());
  o.Set("firstIllegal", r.illegal != 0 ? spot_value(env, r.first_illegal, false, true) : env.Null());
  o.Set("firstWeb", r.web != 0 ? spot_value(env, r.first_web, true, true) : env.Null());
  o.Set("firstEudc", r.eudc != 0 ? spot_value(env, r.first_eudc, true, true) : env.Null());
  return o;
}

// ---------------------------------------------------------------- encoding

// A JavaScript string's UTF-16 units.
struct Text16 {
  char16_t local[512];
  char16_t *units = local;
  size_t n = 0;
  Block block;
  Text16() = default;
  Text16(const Text16 &) = delete;
  Text16 &operator=(const Text16 &) = delete;
  ~Text16() { block.put(); }
  // False with an exception pending.
  bool read(Napi::Env env, napi_value v) {
    size_t got = 0;
    if (napi_get_value_string_utf16(env, v, local, sizeof local / 2, &got) != napi_ok) {
      throw_type(env, "the text to encode must be a string");
      return false;
    }
    n = got;
    if (got + 1 >= sizeof local / 2) {
      napi_get_value_string_utf16(env, v, nullptr, 0, &n);
      if (!block.get((n + 1) * 2)) {
        Napi::Error::New(env, "out of memory").ThrowAsJavaScriptException();
        return false;
      }
      units = static_cast<char16_t *>(block.p);
      napi_get_value_string_utf16(env, v, units, n + 1, &got);
    }
    return true;
  }
};

// Code points at a time when a stretch has surrogates; back to units after this many without one.
constexpr size_t WINDOW = 4096;
constexpr size_t CLEAN_STRETCH = 512;

// Code points of u[k, n) into w: a window's worth, or up to a stretch
// without surrogates; their number, *end the unit after them.
size_t fill_window(const char16_t *u, size_t n, size_t k, uint32_t *w, size_t *end) {
  size_t m = 0, clean = 0;
  while (k < n && m < WINDOW && clean < CLEAN_STRETCH) {
    uint32_t v = u[k++];
    if (v >= 0xD800 && v <= 0xDBFF && k < n && u[k] >= 0xDC00 && u[k] <= 0xDFFF) {
      v = 0x10000 + ((v - 0xD800) << 10) + (u[k++] - 0xDC00U);
      clean = 0;
    } else if (is_surrogate(v)) {
      clean = 0;  // a lone one: illegal
    } else {
      ++clean;
    }
    w[m++] = v;
  }
  *end = k;
  return m;
}

// One reporting engine call over units of kind 2 (UTF-16) or 4 (a window of
// code points) from *pos, its report into the tally, at places counted in
// UTF-16 units from base, the stream offset of data[*pos].
int encode_call(hkpy_coder *c, Tally *tally, double base, int kind, const void *data, size_t len, size_t *pos,
                unsigned char *out, size_t cap, size_t *written) {
  const size_t from = *pos, at = *written;
  const int s = hkpy_encode_reporting(c, &tally->m, kind, data, len, pos, out, cap, written);
  if (tally->m.call_events) {
    const auto units = [&](uint64_t b) {
      size_t k = 0;
      if (kind == 2) {
        k = static_cast<size_t>(b / 2);
      } else {  // code points: each above U+FFFF two units
        const auto *w = static_cast<const uint32_t *>(data) + from;
        for (size_t i = 0; i < b / 4; ++i) k += w[i] > 0xFFFF ? 2 : 1;
      }
      return base + static_cast<double>(k);
    };
    fold(&tally->call, tally->m.call, units, kind, out + at);
  }
  return s;
}

// The encoder over UTF-16 units u[*pos, n): stretches without surrogates
// straight from the string as two-byte units, the rest a window at a time
// as code points (pairs joined, lone surrogates kept: the engine finds them
// illegal). As hkpy_encode, with *pos in units; at HKPY_ERROR *bad is the
// character there. With a tally, the engine's report of each call goes into
// it (base: the stream offset of u[0]).
int encode_units(hkpy_coder *c, const char16_t *u, size_t n, size_t *pos, unsigned char *out, size_t cap,
                 size_t *written, uint32_t *bad, Tally *tally, double base) {
  while (*pos < n) {
    size_t j = *pos;
    while (j < n && !is_surrogate(u[j])) ++j;
    if (j > *pos) {
      const int s = tally == nullptr
                        ? hkpy_encode(c, 2, u, j, pos, out, cap, written)
                        : encode_call(c, tally, base + static_cast<double>(*pos), 2, u, j, pos, out, cap, written);
      if (s != HKPY_DONE) {
        if (s == HKPY_ERROR) *bad = u[*pos];
        return s;
      }
      if (j == n) break;
    }
    uint32_t w[WINDOW];
    size_t end = 0;
    const size_t m = fill_window(u, n, *pos, w, &end);
    size_t p = 0;
    const int s = tally == nullptr
                      ? hkpy_encode(c, 4, w, m, &p, out, cap, written)
                      : encode_call(c, tally, base + static_cast<double>(*pos), 4, w, m, &p, out, cap, written);
    if (p == m) *pos = end;
    else
      for (size_t i = 0; i < p; ++i) *pos += w[i] > 0xFFFF ? 2 : 1;
    if (s != HKPY_DONE) {
      if (s == HKPY_ERROR) *bad = w[p];
      return s;
    }
  }
  return HKPY_DONE;
}

// The encoder's refusal of cp at offset.
void encode_failure(Failure *f, uint32_t cp, double offset) {
  f->offset = offset;
  if (is_surrogate(cp)) {
    f->code = "ERR_HKSCS_ILLEGAL";
    f->nbytes = enc::utf8::encode_char(cp, f->bytes);
    snprintf(f->message, sizeof f->message, "cannot encode the lone surrogate U+%04X at offset %.0f", cp, f->offset);
  } else {
    f->code = "ERR_HKSCS_UNMAPPABLE";
    f->code_point = cp;
    snprintf(f->message, sizeof f->message, "cannot encode U+%04X at offset %.0f: no code in Big5-HKSCS-2008", cp,
             f->offset);
  }
}

// Encodes t with c into out; flush writes a held letter at the end. With a
// tally, the call's report into *r (only when it succeeds).
bool encode_text(hkpy_coder *c, const Text16 &t, bool flush, Out *out, Failure *f, double base, Tally *tally,
                 Report *r) {
  if (!out->reserve(2 * t.n + 16)) return fail_range(f, "out of memory"), false;
  size_t pos = 0;
  if (tally != nullptr) tally->call = Report{};
  for (;;) {
    uint32_t cp = 0;
    const int s = encode_units(c, t.units, t.n, &pos, out->buf, out->cap, &out->used, &cp, tally, base);
    if (s == HKPY_DONE) break;
    if (s == HKPY_FULL) {
      if (!out->grow(64)) return fail_range(f, "out of memory"), false;
      continue;
    }
    encode_failure(f, cp, base + static_cast<double>(pos));
    return false;
  }
  if (flush)
    while (hkpy_encode_flush(c, out->buf, out->cap, &out->used) == HKPY_FULL)
      if (!out->grow(64)) return fail_range(f, "out of memory"), false;
  if (out->used > MAX_BUFFER) return fail_range(f, "the encoded bytes would be longer than a Buffer can be"), false;
  if (tally != nullptr) {
    tally->call.in = static_cast<double>(t.n);
    tally->call.out = static_cast<double>(out->used);
    *r = tally->call;
  }
  return true;
}

// ---------------------------------------------------------------- decoding

// A byte view's memory: Buffer, any TypedArray, DataView or ArrayBuffer.
bool view_of(Napi::Env env, napi_value v, const unsigned char **data, size_t *len) {
  bool is = false;
  void *p = nullptr;
  if (napi_is_typedarray(env, v, &is) == napi_ok && is) {
    napi_typedarray_type type;
    size_t n = 0, off = 0;
    napi_value ab;
    napi_get_typedarray_info(env, v, &type, &n, &p, &ab, &off);
    static const size_t unit[] = {1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8};
    *len = n * (static_cast<size_t>(type) < sizeof unit / sizeof unit[0] ? unit[type] : 1);
  } else if (napi_is_dataview(env, v, &is) == napi_ok && is) {
    napi_value ab;
    size_t off = 0;
    napi_get_dataview_info(env, v, len, &p, &ab, &off);
  } else if (napi_is_arraybuffer(env, v, &is) == napi_ok && is) {
    napi_get_arraybuffer_info(env, v, &p, len);
  } else {
    throw_type(env, "the bytes to decode must be a Buffer, a TypedArray, a DataView or an ArrayBuffer");
    return false;
  }
  static const unsigned char none = 0;
  *data = p != nullptr ? static_cast<const unsigned char *>(p) : &none;
  if (p == nullptr) *len = 0;
  return true;
}

// Restored text (UTF-8, with the bytes of restored strings as they were)
// into units: as UTF-8 with surrogates' forms passed, and when that fails
// with each byte of an invalid sequence as U+DC80-U+DCFF (surrogateescape),
// as the Python codec reads it.
bool units_of_utf8(const unsigned char *b, size_t n, Out *u) {
  bool valid = true;
  for (int pass = 0; pass < 2; ++pass) {
    u->used = 0;
    for (size_t i = 0; i < n;) {
      uint32_t cp;
      size_t k = enc::utf8::decode_passing_surrogates(b + i, n - i, &cp);
      if (k == 0 || (pass == 1 && is_surrogate(cp))) {
        if (pass == 0) {
          valid = false;
          break;
        }
        if (!u->unit(static_cast<uint16_t>(0xDC00 | b[i]))) return false;
        i += 1;
        continue;
      }
      if (cp > 0xFFFF) {
        if (!u->unit(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10))) ||
            !u->unit(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF))))
          return false;
      } else if (!u->unit(static_cast<uint16_t>(cp))) {
        return false;
      }
      i += k;
    }
    if (valid) return true;
  }
  return true;
}

// The output of the built-in modes for bytes cut by the end of the input,
// as the engine writes an illegal byte under them.
bool append_cut(Out *o, int mode, const unsigned char *cut, size_t n, bool utf8) {
  static const char hex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    if (mode == HKPY_REPLACE || mode == HKPY_TRANSLIT) {
      if (utf8 ? !o->append("\xEF\xBF\xBD", 3) : !o->unit(0xFFFD)) return false;
    } else if (mode == HKPY_HEX) {
      const char text[6] = {'I', 'L', '-', '-', hex[cut[i] >> 4], hex[cut[i] & 0xF]};
      for (char ch : text)
        if (utf8 ? !o->append(&ch, 1) : !o->unit(static_cast<uint16_t>(ch))) return false;
    }
  }
  return true;
}

void decode_failure(Failure *f, const char *code, const unsigned char *at, size_t n, double offset) {
  f->code = code;
  f->offset = offset;
  f->nbytes = n < sizeof f->bytes ? n : sizeof f->bytes;
  memcpy(f->bytes, at, f->nbytes);
  char hx[40];
  hex_bytes(hx, sizeof hx, f->bytes, f->nbytes);
  snprintf(f->message, sizeof f->message, "%s at offset %.0f: %s",
           code[9] == 'I' && code[10] == 'N' ? "incomplete Big5-HKSCS-2008 input" : "illegal Big5-HKSCS-2008 input",
           offset, hx);
}

// An incremental decoder's carried state besides the engine's.
struct DecodeCarry {
  unsigned char pending[8];  // input a call left unconsumed: a lead byte cut by its end
  size_t pending_len = 0;
  unsigned char utf8[4];  // restore mode: UTF-8 bytes of a character cut between calls
  size_t utf8_len = 0;
};

constexpr const char *TOO_LONG = "the decoded text would be longer than a JavaScript string can be";

// One engine call; with a tally, its report into it (base: the stream offset of in[0]).
int decode_call(hkpy_coder *c, Tally *tally, double base, const unsigned char *in, size_t len, size_t *pos,
                unsigned char *out, size_t cap, size_t *written) {
  if (tally == nullptr) return hkpy_decode(c, in, len, pos, out, cap, written);
  const size_t from = *pos;
  const int s = hkpy_decode_reporting(c, &tally->m, in, len, pos, out, cap, written);
  if (tally->m.call_events)
    fold(
        &tally->call, tally->m.call, [&](uint64_t b) { return base + static_cast<double>(from + b); }, 0, nullptr);
  return s;
}

// One window of code points (a stretch with characters above U+FFFF) into
// out as units; *wide: the window had such a character.
int decode_words(hkpy_coder *c, Tally *tally, double base, const unsigned char *in, size_t len, size_t *pos, Out *out,
                 bool *wide, Failure *f) {
  uint32_t w[WINDOW];
  size_t wn = 0;
  hkpy_set_limit(c, 0x10FFFF);
  const int s = decode_call(c, tally, base, in, len, pos, reinterpret_cast<unsigned char *>(w), sizeof w, &wn);
  wn /= sizeof w[0];
  if (!out->reserve(out->used + 4 * wn + 2)) return fail_range(f, "out of memory"), -1;
  auto *o = reinterpret_cast<uint16_t *>(out->buf + out->used);
  *wide = false;
  for (size_t i = 0; i < wn; ++i) {
    const uint32_t v = w[i];
    if (v > 0xFFFF) {
      *o++ = static_cast<uint16_t>(0xD800 + ((v - 0x10000) >> 10));
      *o++ = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
      *wide = true;
    } else {
      *o++ = static_cast<uint16_t>(v);
    }
  }
  out->used = static_cast<size_t>(reinterpret_cast<unsigned char *>(o) - out->buf);
  if (s == HKPY_FULL && out->used / 2 + 1 > MAX_STRING) return fail_range(f, TOO_LONG), -1;
  return s;
}

// Where the engine stopped at s (not done): false with the failure for an
// error; else what was cut written, as the mode writes it (and counted:
// each byte an illegal sequence, as the mode writes it).
bool decode_stop(const hkpy_coder *c, int s, const unsigned char *in, size_t len, size_t *pos, Out *out, Failure *f,
                 double base, Tally *tally) {
  const bool utf8 = c->mode == HKPY_RESTORE;
  const double at = base + static_cast<double>(*pos);
  if (s == HKPY_INCOMPLETE && c->mode != HKPY_STOP && !utf8) {
    if (!append_cut(out, c->mode, in + *pos, len - *pos, utf8)) return fail_range(f, "out of memory"), false;
    if (tally != nullptr) {
      Report *r = &tally->call;
      if (r->illegal == 0) {
        r->first_illegal.offset = at;
        spot_bytes(&r->first_illegal, in + *pos, 1);
      }
      const double n = static_cast<double>(len - *pos);
      r->illegal += n;
      (c->mode == HKPY_IGNORE ? r->discarded : c->mode == HKPY_HEX ? r->hex : r->replaced) += n;
    }
    *pos = len;
    return true;
  }
  if (s == HKPY_INCOMPLETE) decode_failure(f, "ERR_HKSCS_INCOMPLETE", in + *pos, len - *pos, at);
  else decode_failure(f, "ERR_HKSCS_ILLEGAL", in + *pos, hkpy_illegal_span(in + *pos, len - *pos), at);
  return false;
}

// Decodes in[0, len) with c, appending units (or, in the restore mode,
// UTF-8) to out. Final: bytes cut at the end are an error; else they stay
// unconsumed (*consumed). base: the stream offset of in[0].
bool decode_run(hkpy_coder *c, const unsigned char *in, size_t len, bool final, Out *out, size_t *consumed, Failure *f,
                double base, Tally *tally) {
  const size_t unit = c->mode == HKPY_RESTORE ? 3 : 2;  // output bytes a unit of the string takes at least
  size_t pos = 0;
  bool words = false;  // a stretch with characters above U+FFFF: code points a window at a time
  for (;;) {
    int s;
    if (words) {
      s = decode_words(c, tally, base, in, len, &pos, out, &words, f);
      if (s < 0) return false;
      if (s == HKPY_FULL) continue;  // the window was full
    } else {
      hkpy_set_limit(c, 0xFFFF);
      s = decode_call(c, tally, base, in, len, &pos, out->buf, out->cap & ~size_t{1}, &out->used);
    }
    if (s == HKPY_DONE || (s == HKPY_INCOMPLETE && !final)) break;
    if (s == HKPY_FULL) {
      // Output that cannot become a string is refused before more memory is taken for it.
      if (out->used / unit + 1 > MAX_STRING) return fail_range(f, TOO_LONG), false;
      if (!out->grow(64)) return fail_range(f, "out of memory"), false;
    } else if (s == HKPY_WIDE) {
      words = true;
    } else if (!decode_stop(c, s, in, len, &pos, out, f, base, tally)) {
      return false;
    }
  }
  *consumed = pos;
  return true;
}

// Where a decoding call's input was read: the head (a cut lead byte of the
// last call and the first bytes of this one), then in[from, len).
struct Parts {
  unsigned char head[16];
  bool head_final = false;
  double head_base = 0;
  size_t from = 0;
};

// The head: a cut lead byte and what follows it, apart, so the input itself is not copied.
bool decode_head(hkpy_coder *c, DecodeCarry *k, const unsigned char *in, size_t len, bool final, Out *out, Failure *f,
                 Parts *pt, Tally *tally) {
  const size_t take = len < 8 ? len : 8;
  memcpy(pt->head, k->pending, k->pending_len);
  memcpy(pt->head + k->pending_len, in, take);
  size_t used = 0;
  pt->head_final = final && take == len;
  if (!decode_run(c, pt->head, k->pending_len + take, pt->head_final, out, &used, f, pt->head_base, tally))
    return false;
  if (used < k->pending_len) {  // still cut (no input came)
    memmove(k->pending, k->pending + used, k->pending_len - used);
    k->pending_len -= used;
    pt->from = len;
  } else {
    pt->from = used - k->pending_len;
    k->pending_len = 0;
  }
  return true;
}

// The end of a decoding call: what the engine holds written (final), or the
// restore mode's cut UTF-8 kept for the next call; restored UTF-8 into units.
bool decode_end(hkpy_coder *c, DecodeCarry *k, bool final, Out *raw, Out *units, Failure *f) {
  const bool utf8 = c->mode == HKPY_RESTORE;
  Out *out = utf8 ? raw : units;
  if (final) {
    while (hkpy_decode_flush(c, out->buf, out->cap & ~size_t{1}, &out->used) == HKPY_FULL)
      if (!out->grow(64)) return fail_range(f, "out of memory"), false;
    k->pending_len = 0;
  } else if (utf8) {
    k->utf8_len = enc::utf8::cut_tail(raw->buf, raw->used);
    memcpy(k->utf8, raw->buf + raw->used - k->utf8_len, k->utf8_len);
    raw->used -= k->utf8_len;
  }
  if (utf8 && !units_of_utf8(raw->buf, raw->used, units)) return fail_range(f, "out of memory"), false;
  if (units->failed) return fail_range(f, "out of memory"), false;
  if (units->used / 2 > MAX_STRING) return fail_range(f, TOO_LONG), false;
  return true;
}

// A whole decoding call: what the last call left, then in[0, len); at the
// end (final) what the engine holds is written and cut input is an error.
// The result is UTF-16 units in units. With a tally, the call's report into
// *r (only when it succeeds).
bool decode_bytes(hkpy_coder *c, DecodeCarry *k, const unsigned char *in, size_t len, bool final, Out *units,
                  Failure *f, double base, Tally *tally, Report *r) {
  if (tally != nullptr) tally->call = Report{};
  const bool utf8 = c->mode == HKPY_RESTORE;
  Out raw;  // the restore mode's UTF-8
  Out *out = utf8 ? &raw : units;
  // A byte is at most one unit (but for hex strings, which grow it); no more
  // than a string can hold is taken at first.
  size_t want = len + k->pending_len + 16;
  if (want > MAX_STRING + 8) want = MAX_STRING + 8;
  if (!out->reserve((utf8 ? 1 : 2) * want)) return fail_range(f, "out of memory"), false;
  if (utf8 && k->utf8_len != 0) {
    raw.append(k->utf8, k->utf8_len);
    k->utf8_len = 0;
  }
  Parts pt;
  pt.head_base = base - static_cast<double>(k->pending_len);
  if (k->pending_len != 0 && (len != 0 || final) && !decode_head(c, k, in, len, final, out, f, &pt, tally))
    return false;
  if (pt.from < len || (final && k->pending_len == 0)) {
    size_t used = 0;
    if (!decode_run(c, in + pt.from, len - pt.from, final, out, &used, f, base + static_cast<double>(pt.from), tally))
      return false;
    const size_t left = len - pt.from - used;
    if (left > sizeof k->pending) return fail_range(f, "pending input overflow"), false;
    memcpy(k->pending, in + pt.from + used, left);
    k->pending_len = left;
  }
  if (!decode_end(c, k, final, &raw, units, f)) return false;
  if (tally != nullptr) {
    tally->call.in = static_cast<double>(len);
    tally->call.out = static_cast<double>(units->used) / 2;
    *r = tally->call;
  }
  return true;
}

// A string of the units: one byte a character when all are below U+0100.
Napi::Value string_of(Napi::Env env, Out *u) {
  const auto *p = reinterpret_cast<const char16_t *>(u->buf);
  const size_t n = u->used / 2;
  size_t i = 0;
  while (i < n && p[i] < 0x100) ++i;
  napi_value s;
  napi_status st;
  if (i == n) {
    // Narrowed in place: each unit's low byte, front to back.
    auto *b = reinterpret_cast<char *>(u->buf);
    for (size_t k = 0; k < n; ++k) b[k] = static_cast<char>(p[k]);
    st = napi_create_string_latin1(env, b, n, &s);
  } else {
    st = napi_create_string_utf16(env, p, n, &s);
  }
  if (st != napi_ok) {
    Failure f;
    fail_range(&f, "the decoded text is longer than a JavaScript string can be");
    throw_failure(env, f);
    return env.Undefined();
  }
  return Napi::Value(env, s);
}

// ---------------------------------------------------------------- arguments

struct Instance {
  bool translit_warned = false;
  Napi::FunctionReference encoder, decoder;
  Napi::FunctionReference slice;  // String.prototype.slice as the addon was loaded
};

bool mode_arg(const Napi::CallbackInfo &info, size_t i, int *mode) {
  if (info.Length() <= i || info[i].IsUndefined()) {
    *mode = HKPY_STOP;
    return true;
  }
  if (!info[i].IsNumber()) return throw_type(info.Env(), "errors: an unknown mode"), false;
  const int32_t m = info[i].As<Napi::Number>().Int32Value();
  if (m < HKPY_STOP || m > HKPY_RESTORE) return throw_type(info.Env(), "errors: an unknown mode"), false;
  *mode = m;
  if (m == HKPY_TRANSLIT && !hkpy_translit_available()) {
    Instance *in = info.Env().GetInstanceData<Instance>();
    if (in != nullptr && !in->translit_warned) {
      in->translit_warned = true;
      Napi::Object process = info.Env().Global().Get("process").As<Napi::Object>();
      Napi::Value emit = process.Get("emitWarning");
      if (emit.IsFunction())
        emit.As<Napi::Function>().Call(
            process, {Napi::String::New(info.Env(),
                                        "hkscs2008: the transliteration library /usr/lib/iconv/64/glyphfold.so.1 is "
                                        "not installed; characters without a code become '?'")});
    }
  }
  return !info.Env().IsExceptionPending();
}

// The profile (HKPY_PROFILE_* bits; absent: none).
bool profile_arg(const Napi::CallbackInfo &info, size_t i, int *profile) {
  *profile = 0;
  if (info.Length() <= i || info[i].IsUndefined()) return true;
  constexpr int known = HKPY_PROFILE_WEB | HKPY_PROFILE_WEB_READINGS | HKPY_PROFILE_EUDC;
  const int32_t p = info[i].IsNumber() ? info[i].As<Napi::Number>().Int32Value() : -1;
  if (p < 0 || (p & ~known) != 0) return throw_type(info.Env(), "profile: an unknown profile"), false;
  *profile = p;
  return true;
}

// A coder under the mode and profile.
void init_coder(hkpy_coder *c, int mode, int decoding, int profile) {
  hkpy_init(c, mode, decoding);
  if (profile != 0) hkpy_set_profile(c, profile);
}

Napi::Value buffer_of(Napi::Env env, const Out &o) { return Napi::Buffer<unsigned char>::Copy(env, o.buf, o.used); }

// The scratch Buffer the JavaScript side passes: short output is written
// there and copied into a Buffer from Node's pool, since making a Buffer of
// its own costs a short call more than its conversion.
bool scratch_arg(const Napi::CallbackInfo &info, size_t i, unsigned char **p, size_t *n) {
  *p = nullptr;
  *n = 0;
  if (info.Length() <= i || !info[i].IsBuffer()) return false;
  auto b = info[i].As<Napi::Buffer<unsigned char>>();
  *p = b.Data();
  *n = b.Length();
  return true;
}

// What encode() returns: the length written into the scratch, or the Buffer.
Napi::Value encoded(Napi::Env env, const Out &o, const unsigned char *scratch) {
  if (scratch != nullptr && o.buf == scratch) return Napi::Number::New(env, static_cast<double>(o.used));
  return buffer_of(env, o);
}

constexpr size_t CHUNK = size_t{1} << 16;  // units read from a long string at a time

// One piece of a long string (at units from its start) into out.
bool encode_piece(hkpy_coder *c, const char16_t *u, size_t n, Out *out, Failure *f, size_t at) {
  size_t pos = 0;
  for (;;) {
    uint32_t cp = 0;
    const int s = encode_units(c, u, n, &pos, out->buf, out->cap, &out->used, &cp, nullptr, 0);
    if (s == HKPY_DONE) return true;
    if (s == HKPY_FULL && out->grow(64)) continue;
    if (s == HKPY_FULL) fail_range(f, "out of memory");
    else encode_failure(f, cp, static_cast<double>(at + pos));
    return false;
  }
}

// A long string: read a piece at a time (slices of it) into one small
// buffer, encoded straight into a Buffer of the largest size it can take
// (its untouched end costs no memory). [Buffer, length], or the Buffer.
Napi::Value encode_long(Napi::Env env, napi_value text, size_t n, int mode, int profile) {
  hkpy_coder c;
  init_coder(&c, mode, 0, profile);
  Failure f;
  Out out;
  napi_value result = nullptr;
  void *data = nullptr;
  if (napi_create_buffer(env, 2 * n + 16, &data, &result) == napi_ok)
    out.use(static_cast<unsigned char *>(data), 2 * n + 16);
  else napi_get_and_clear_last_exception(env, &result), result = nullptr;
  Instance *inst = env.GetInstanceData<Instance>();
  Napi::Function slice = inst->slice.Value();
  Block piece;
  if (!piece.get((CHUNK + 1) * 2))
    return Napi::Error::New(env, "out of memory").ThrowAsJavaScriptException(), env.Undefined();
  auto *u = static_cast<char16_t *>(piece.p);
  size_t at = 0;
  bool ok = true;
  while (ok && at < n) {
    const size_t end = n - at > CHUNK ? at + CHUNK : n;
    Napi::Value part = slice.Call(Napi::Value(env, text), {Napi::Number::New(env, static_cast<double>(at)),
                                                           Napi::Number::New(env, static_cast<double>(end))});
    size_t got = 0;
    if (env.IsExceptionPending() || napi_get_value_string_utf16(env, part, u, CHUNK + 1, &got) != napi_ok || got == 0) {
      piece.put();
      if (!env.IsExceptionPending()) throw_type(env, "encode: the text could not be read");
      return env.Undefined();
    }
    // A pair cut by the piece's end goes whole into the next.
    if (end < n && got > 1 && u[got - 1] >= 0xD800 && u[got - 1] <= 0xDBFF) --got;
    ok = encode_piece(&c, u, got, &out, &f, at);
    at += got;
  }
  piece.put();
  while (ok && hkpy_encode_flush(&c, out.buf, out.cap, &out.used) == HKPY_FULL) ok = out.grow(64);
  if (!ok) {
    if (f.code == nullptr) fail_range(&f, "out of memory");
    return throw_failure(env, f), env.Undefined();
  }
  if (result == nullptr || out.buf != data) return buffer_of(env, out);
  Napi::Array pair = Napi::Array::New(env, 2);
  pair.Set(uint32_t{0}, Napi::Value(env, result));
  pair.Set(uint32_t{1}, Napi::Number::New(env, static_cast<double>(out.used)));
  return pair;
}

// The encoding calls' text (a string), mode and, at profile_at, profile;
// false with a TypeError thrown.
bool encode_args(const Napi::CallbackInfo &info, size_t profile_at, int *mode, int *profile) {
  if (info.Length() < 1 || !info[0].IsString())
    return throw_type(info.Env(), "encode: the text must be a string"), false;
  return mode_arg(info, 1, mode) && profile_arg(info, profile_at, profile);
}

// encode(text, mode, scratch, profile) -> length in scratch, Buffer, or [Buffer, length]
Napi::Value Encode(const Napi::CallbackInfo &info) {
  Napi::Env env = info.Env();
  int mode, profile;
  if (!encode_args(info, 3, &mode, &profile)) return env.Undefined();
  unsigned char *scratch;
  size_t room;
  scratch_arg(info, 2, &scratch, &room);
  size_t n = 0;
  napi_get_value_string_utf16(env, info[0], nullptr, 0, &n);
  if (2 * n + 16 > room && n > CHUNK) return encode_long(env, info[0], n, mode, profile);
  Text16 t;
  if (!t.read(env, info[0])) return env.Undefined();
  hkpy_coder c;
  init_coder(&c, mode, 0, profile);
  Out out;
  if (scratch != nullptr && 2 * n + 16 <= room) out.use(scratch, room);
  Failure f;
  if (!encode_text(&c, t, true, &out, &f, 0, nullptr, nullptr)) return throw_failure(env, f), env.Undefined();
  return encoded(env, out, scratch);
}

// decode(bytes, mode, profile) -> string
Napi::Value Decode(const Napi::CallbackInfo &info) {
  Napi::Env env = info.Env();
  int mode, profile;
  const unsigned char *in;
  size_t len;
  if (info.Length() < 1) return throw_type(env, "decode: the bytes are missing"), env.Undefined();
  if (!view_of(env, info[0], &in, &len) || !mode_arg(info, 1, &mode) || !profile_arg(info, 2, &profile))
    return env.Undefined();
  hkpy_coder c;
  init_coder(&c, mode, 1, profile);
  DecodeCarry k;
  Out units;
  Failure f;
  if (!decode_bytes(&c, &k, in, len, true, &units, &f, 0, nullptr, nullptr))
    return throw_failure(env, f), env.Undefined();
  return string_of(env, &units);
}

// ---------------------------------------------------------------- incremental coders

// new Encoder(mode, profile, report = true); write(text, final) -> Buffer; report(stream) -> object.
class Encoder : public Napi::ObjectWrap<Encoder> {
 public:
  static Napi::Function Define(Napi::Env env) {
    return DefineClass(env, "Encoder",
                       {InstanceMethod("write", &Encoder::Write), InstanceMethod("reset", &Encoder::Reset),
                        InstanceMethod("report", &Encoder::GetReport)});
  }
  explicit Encoder(const Napi::CallbackInfo &info) : Napi::ObjectWrap<Encoder>(info) {
    int mode, profile;
    if (!mode_arg(info, 0, &mode) || !profile_arg(info, 1, &profile)) return;
    init_coder(&c_, mode, 0, profile);
    reports_ = info.Length() <= 2 || info[2].ToBoolean();
  }

 private:
  Napi::Value Write(const Napi::CallbackInfo &info) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsString())
      return throw_type(env, "write: the text must be a string"), env.Undefined();
    const bool final = info.Length() > 1 && info[1].ToBoolean();
    Text16 t;
    if (!t.read(env, info[0])) return env.Undefined();
    unsigned char *scratch;
    size_t room;
    scratch_arg(info, 2, &scratch, &room);
    const hkpy_coder saved = c_;
    Out out;
    if (scratch != nullptr && 2 * t.n + 16 <= room) out.use(scratch, room);
    Failure f;
    if (!encode_text(&c_, t, final, &out, &f, stream_.in, tally(), &call_)) {
      c_ = saved;  // a call that throws leaves the state as it was
      return throw_failure(env, f), env.Undefined();
    }
    add(&stream_, call_);
    if (final) hkpy_reset(&c_);
    return encoded(env, out, scratch);
  }
  Napi::Value Reset(const Napi::CallbackInfo &info) {
    hkpy_reset(&c_);
    call_ = stream_ = Report{};
    return info.Env().Undefined();
  }
  Napi::Value GetReport(const Napi::CallbackInfo &info) {
    return report_value(info.Env(), info.Length() > 0 && info[0].ToBoolean() ? stream_ : call_);
  }
  // The engine's report, unless the coder was made without one (its report then stays empty).
  Tally *tally() { return reports_ ? &tally_ : nullptr; }
  hkpy_coder c_{};
  Report call_, stream_;
  Tally tally_;
  bool reports_ = true;
};

// new Decoder(mode, profile, report = true); write(bytes, final) -> string; report(stream) -> object.
class Decoder : public Napi::ObjectWrap<Decoder> {
 public:
  static Napi::Function Define(Napi::Env env) {
    return DefineClass(env, "Decoder",
                       {InstanceMethod("write", &Decoder::Write), InstanceMethod("reset", &Decoder::Reset),
                        InstanceMethod("report", &Decoder::GetReport), InstanceMethod("pending", &Decoder::Pending)});
  }
  explicit Decoder(const Napi::CallbackInfo &info) : Napi::ObjectWrap<Decoder>(info) {
    int mode, profile;
    if (!mode_arg(info, 0, &mode) || !profile_arg(info, 1, &profile)) return;
    init_coder(&c_, mode, 1, profile);
    reports_ = info.Length() <= 2 || info[2].ToBoolean();
  }

 private:
  Napi::Value Write(const Napi::CallbackInfo &info) {
    Napi::Env env = info.Env();
    const unsigned char *in;
    size_t len;
    static const unsigned char none = 0;
    if (info.Length() < 1 || info[0].IsUndefined()) {
      in = &none;
      len = 0;
    } else if (!view_of(env, info[0], &in, &len)) {
      return env.Undefined();
    }
    const bool final = info.Length() > 1 && info[1].ToBoolean();
    const hkpy_coder saved = c_;
    const DecodeCarry saved_carry = k_;
    Out units;
    Failure f;
    if (!decode_bytes(&c_, &k_, in, len, final, &units, &f, stream_.in, tally(), &call_)) {
      c_ = saved;
      k_ = saved_carry;
      return throw_failure(env, f), env.Undefined();
    }
    add(&stream_, call_);
    if (final) {
      hkpy_reset(&c_);
      k_ = DecodeCarry{};
    }
    return string_of(env, &units);
  }
  Napi::Value Reset(const Napi::CallbackInfo &info) {
    hkpy_reset(&c_);
    k_ = DecodeCarry{};
    call_ = stream_ = Report{};
    return info.Env().Undefined();
  }
  Napi::Value GetReport(const Napi::CallbackInfo &info) {
    return report_value(info.Env(), info.Length() > 0 && info[0].ToBoolean() ? stream_ : call_);
  }
  // Bytes waiting: a cut lead byte (and, restoring, cut UTF-8 or hex characters).
  Napi::Value Pending(const Napi::CallbackInfo &info) {
    unsigned char w[8];
    return Napi::Number::New(info.Env(), static_cast<double>(k_.pending_len + k_.utf8_len + hkpy_waiting(&c_, w, 8)));
  }
  Tally *tally() { return reports_ ? &tally_ : nullptr; }
  hkpy_coder c_{};
  DecodeCarry k_;
  Report call_, stream_;
  Tally tally_;
  bool reports_ = true;
};

// ---------------------------------------------------------------- off the main thread

// encodeAsync(text, mode) / decodeAsync(bytes, mode) -> Promise: the units
// copied (or the bytes held) on the main thread, converted in the pool.
class Job : public Napi::AsyncWorker {
 public:
  Job(Napi::Env env, bool decoding, int mode, int profile)
      : Napi::AsyncWorker(env), deferred_(Napi::Promise::Deferred::New(env)), decoding_(decoding) {
    init_coder(&c_, mode, decoding, profile);
  }
  Napi::Promise promise() { return deferred_.Promise(); }
  Text16 text;
  const unsigned char *in = nullptr;
  size_t len = 0;
  Napi::Reference<Napi::Value> hold;

 protected:
  void Execute() override {
    ok_ = decoding_ ? decode_bytes(&c_, &k_, in, len, true, &out_, &f_, 0, nullptr, nullptr)
                    : encode_text(&c_, text, true, &out_, &f_, 0, nullptr, nullptr);
  }
  void OnOK() override {
    Napi::Env env = Env();
    Napi::HandleScope scope(env);
    hold.Reset();
    if (!ok_) {
      deferred_.Reject(error_value(env, f_));
      return;
    }
    Napi::Value v = decoding_ ? string_of(env, &out_) : buffer_of(env, out_);
    if (env.IsExceptionPending()) deferred_.Reject(env.GetAndClearPendingException().Value());
    else deferred_.Resolve(v);
  }

 private:
  Napi::Promise::Deferred deferred_;
  bool decoding_, ok_ = false;
  hkpy_coder c_{};
  DecodeCarry k_;
  Out out_;
  Failure f_;
};

Napi::Value EncodeAsync(const Napi::CallbackInfo &info) {
  Napi::Env env = info.Env();
  int mode, profile;
  if (!encode_args(info, 2, &mode, &profile)) return env.Undefined();
  auto *job = new Job(env, false, mode, profile);
  if (!job->text.read(env, info[0])) {
    delete job;
    return env.Undefined();
  }
  Napi::Promise p = job->promise();
  job->Queue();
  return p;
}

Napi::Value DecodeAsync(const Napi::CallbackInfo &info) {
  Napi::Env env = info.Env();
  int mode, profile;
  const unsigned char *in;
  size_t len;
  if (info.Length() < 1) return throw_type(env, "decode: the bytes are missing"), env.Undefined();
  if (!view_of(env, info[0], &in, &len) || !mode_arg(info, 1, &mode) || !profile_arg(info, 2, &profile))
    return env.Undefined();
  auto *job = new Job(env, true, mode, profile);
  job->in = in;
  job->len = len;
  job->hold = Napi::Reference<Napi::Value>::New(info[0], 1);  // the bytes stay alive while the pool reads them
  Napi::Promise p = job->promise();
  job->Queue();
  return p;
}

Napi::Value TranslitAvailable(const Napi::CallbackInfo &info) {
  return Napi::Boolean::New(info.Env(), hkpy_translit_available() != 0);
}

// Tests point the library lookup at a build tree's copy (null: the real path).
Napi::Value SetTranslitPath(const Napi::CallbackInfo &info) {
  static char path[4096];
  if (info.Length() > 0 && info[0].IsString()) {
    const std::string s = info[0].As<Napi::String>().Utf8Value();
    snprintf(path, sizeof path, "%s", s.c_str());
    hkpy_set_translit_path(path);
  } else {
    hkpy_set_translit_path(nullptr);
  }
  Instance *in = info.Env().GetInstanceData<Instance>();
  if (in != nullptr) in->translit_warned = false;
  return info.Env().Undefined();
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  auto *in = new Instance;
  env.SetInstanceData(in);
  Napi::Function enc = Encoder::Define(env), dec = Decoder::Define(env);
  in->encoder = Napi::Persistent(enc);
  in->decoder = Napi::Persistent(dec);
  in->slice = Napi::Persistent(env.Global()
                                   .Get("String")
                                   .As<Napi::Object>()
                                   .Get("prototype")
                                   .As<Napi::Object>()
                                   .Get("slice")
                                   .As<Napi::Function>());
  exports.Set("encode", Napi::Function::New(env, Encode, "encode"));
  exports.Set("decode", Napi::Function::New(env, Decode, "decode"));
  exports.Set("encodeAsync", Napi::Function::New(env, EncodeAsync, "encodeAsync"));
  exports.Set("decodeAsync", Napi::Function::New(env, DecodeAsync, "decodeAsync"));
  exports.Set("translitAvailable", Napi::Function::New(env, TranslitAvailable, "translitAvailable"));
  exports.Set("setTranslitPath", Napi::Function::New(env, SetTranslitPath, "setTranslitPath"));
  exports.Set("Encoder", enc);
  exports.Set("Decoder", dec);
  Napi::Object modes = Napi::Object::New(env);
  modes.Set("strict", Napi::Number::New(env, HKPY_STOP));
  modes.Set("ignore", Napi::Number::New(env, HKPY_IGNORE));
  modes.Set("replace", Napi::Number::New(env, HKPY_REPLACE));
  modes.Set("hex", Napi::Number::New(env, HKPY_HEX));
  modes.Set("translit", Napi::Number::New(env, HKPY_TRANSLIT));
  modes.Set("restore", Napi::Number::New(env, HKPY_RESTORE));
  exports.Set("modes", modes);
  Napi::Object profiles = Napi::Object::New(env);
  profiles.Set("web", Napi::Number::New(env, HKPY_PROFILE_WEB));
  profiles.Set("webReadings", Napi::Number::New(env, HKPY_PROFILE_WEB_READINGS));
  profiles.Set("eudc", Napi::Number::New(env, HKPY_PROFILE_EUDC));
  exports.Set("profiles", profiles);
  return exports;
}

}  // namespace

NODE_API_MODULE(hkscs2008, Init)
