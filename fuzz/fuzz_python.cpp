// libFuzzer program over the Python codec's core (python/core.h), the C
// entry points the extension calls: under every engine mode, and under the
// stop mode with a handler the way the extension drives one, any cut of the
// input into incremental calls, with any output room, gives the output of
// one call; so do the calls that keep the engine's report (hkpy_*_reporting).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "generic_iconv/report.h"
#include "python/core.h"
#include "simd/str_units.h"

namespace {

// What the stand-in handler writes for each error, then it resumes after it.
constexpr unsigned char MARK[] = {'<', 'E', '>'};

[[noreturn]] void fault(const char *what) {
  fprintf(stderr, "FAULT: %s\n", what);
  abort();
}

// Reads the fuzz input's control bytes.
struct Bytes {
  const uint8_t *p;
  size_t n;
  uint8_t take() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

// An output area whose room the caller hands out a little at a time.
struct Out {
  std::vector<unsigned char> buf;
  size_t used = 0;
  size_t room;  // bytes offered per call, doubled after a full one
  explicit Out(size_t cap, size_t first_room) : buf(cap), room(first_room) {}
  size_t cap() const { return used + room < buf.size() ? used + room : buf.size(); }
  // A call offered `offered` and stopped for room.
  void full(size_t offered) {
    if (offered == buf.size()) fault("output area too small");
    room *= 2;
  }
  void put(const unsigned char *p, size_t k) {
    if (used + k > buf.size()) fault("output area too small");
    memcpy(buf.data() + used, p, k);
    used += k;
  }
};

// The encoder's vector ASCII step against its scalar form at every place of the units.
template <class U>
void check_ascii_step(const std::vector<unsigned char> &data, size_t len) {
  constexpr size_t block = simd::str_units::BLOCK<U>;
  for (size_t i = 0; i + block <= len; ++i) {
    U units[block];
    memcpy(units, data.data() + i * sizeof(U), sizeof units);
    unsigned char fast[16], slow[16];
    const size_t a = simd::str_units::ascii_block(units, fast), b = simd::str_units::scalar_ascii(units, slow);
    if (a != b || memcmp(fast, slow, a) != 0) fault("the vector ASCII step differs from the scalar one");
  }
}

// Encodes units [0, len) of storage kind `kind` in the pieces `cuts` gives.
// Reporting: through the reporting calls, on a record as a host keeps it.
std::vector<unsigned char> encode(int mode, int kind, const std::vector<unsigned char> &data, size_t len,
                                  const std::vector<size_t> &cuts, size_t room, bool reporting = false) {
  icv_module_state record{};
  icv_module_state *const m = reporting ? &record : nullptr;
  hkpy_coder c;
  hkpy_init(&c, mode, 0);
  Out out(32 * len + 64, room);
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const size_t to = k < cuts.size() ? cuts[k] : len;
    const unsigned char *piece = data.data() + from * static_cast<size_t>(kind);
    const size_t n = to - from;
    size_t pos = 0;
    for (;;) {
      size_t cap = out.cap();
      const int s = m != nullptr ? hkpy_encode_reporting(&c, m, kind, piece, n, &pos, out.buf.data(), cap, &out.used)
                                 : hkpy_encode(&c, kind, piece, n, &pos, out.buf.data(), cap, &out.used);
      if (s == HKPY_DONE) break;
      if (s == HKPY_FULL) {
        out.full(cap);
        continue;
      }
      if (s != HKPY_ERROR || pos >= n) fault("encode stopped without an error");
      if (mode != HKPY_STOP && mode != HKPY_RESTORE) fault("an engine mode stopped");
      while (cap = out.cap(), hkpy_encode_flush(&c, out.buf.data(), cap, &out.used) == HKPY_FULL) out.full(cap);
      out.put(MARK, sizeof MARK);
      ++pos;
    }
    from = to;
  }
  size_t cap;
  while (cap = out.cap(), hkpy_encode_flush(&c, out.buf.data(), cap, &out.used) == HKPY_FULL) out.full(cap);
  if (hkpy_held_letter(&c) != 0) fault("a letter held after the flush");
  out.buf.resize(out.used);
  return out.buf;
}

// A decoder run as the extension drives one: units of one byte (while the
// text is ASCII, then Latin-1), two or four, widened when a character needs
// it. The result is in four-byte units (bytes under restore), so that runs
// starting in any units compare.
struct Decoding {
  int mode;
  hkpy_coder c;
  Out out;
  bool restore;
  uint32_t limit;  // the largest code point the units hold
  size_t unit;
  icv_module_state *m = nullptr;  // the reporting calls

  Decoding(int m, uint32_t start_limit, size_t cap, size_t room)
      : mode(m), out(cap, room), restore(m == HKPY_RESTORE), limit(restore ? 0xFF : start_limit) {
    unit = unit_of(limit);
    hkpy_init(&c, mode, 1);
  }
  static size_t unit_of(uint32_t l) { return l <= 0xFF ? 1 : l <= 0xFFFF ? 2 : 4; }
  uint32_t at(size_t i) const {
    if (unit == 1) return out.buf[i];
    if (unit == 2) {
      uint16_t h;
      memcpy(&h, &out.buf[2 * i], 2);
      return h;
    }
    uint32_t w;
    memcpy(&w, &out.buf[4 * i], 4);
    return w;
  }
  void put(uint32_t cp) {
    if (restore) {
      const auto b = static_cast<unsigned char>(cp);
      out.put(&b, 1);
      return;
    }
    widen(cp);
    if (unit == 1) {
      const auto b = static_cast<unsigned char>(cp);
      out.put(&b, 1);
    } else if (unit == 2) {
      const auto h = static_cast<uint16_t>(cp);
      out.put(reinterpret_cast<const unsigned char *>(&h), 2);
    } else {
      out.put(reinterpret_cast<const unsigned char *>(&cp), 4);
    }
  }
  // Units that hold cp from here on.
  void widen(uint32_t cp) {
    if (restore || cp <= limit) return;
    const uint32_t to = cp <= 0xFF ? 0xFF : cp <= 0xFFFF ? 0xFFFF : 0x10FFFF;
    const size_t to_unit = unit_of(to), n = out.used / unit;
    std::vector<unsigned char> w(out.buf.size() * to_unit / unit + to_unit);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = at(i);
      if (v > limit) fault("a unit above its limit");
      memcpy(&w[to_unit * i], &v, to_unit);  // little-endian host
    }
    out.buf.swap(w);
    out.used = n * to_unit;
    limit = to;
    unit = to_unit;
  }
  void flush() {
    if (!restore) hkpy_set_limit(&c, limit);
    size_t cap;
    while (cap = out.cap(), hkpy_decode_flush(&c, out.buf.data(), cap, &out.used) == HKPY_FULL) out.full(cap);
  }
  // Bytes cut at the end: the built-in modes' own output, else the handler's.
  void cut_at_end(const unsigned char *p, size_t n) {
    static const char hex[] = "0123456789ABCDEF";
    if (mode == HKPY_STOP || mode == HKPY_RESTORE) {
      for (unsigned char m : MARK) put(m);
    } else if (mode == HKPY_HEX) {
      for (size_t i = 0; i < n; ++i)
        for (char ch : {'I', 'L', '-', '-', hex[p[i] >> 4], hex[p[i] & 0xF]}) put(static_cast<unsigned char>(ch));
    } else if (mode != HKPY_IGNORE) {
      put(0xFFFD);
    }
  }
  // One piece; returns the bytes to carry into the next.
  std::vector<unsigned char> piece(const std::vector<unsigned char> &in, bool final) {
    size_t pos = 0;
    for (;;) {
      hkpy_set_limit(&c, limit);
      const size_t cap = out.cap();
      const int s = m != nullptr
                        ? hkpy_decode_reporting(&c, m, in.data(), in.size(), &pos, out.buf.data(), cap, &out.used)
                        : hkpy_decode(&c, in.data(), in.size(), &pos, out.buf.data(), cap, &out.used);
      if (s == HKPY_DONE) return {};
      if (s == HKPY_FULL) {
        out.full(cap);
      } else if (s == HKPY_WIDE) {
        if (c.wide <= limit || limit == 0x10FFFF) fault("widening asked for a character the units hold");
        widen(c.wide);
      } else if (s == HKPY_INCOMPLETE && !final) {
        if (in.size() - pos > 1) fault("more than a lead byte carried");
        return {in.begin() + static_cast<long>(pos), in.end()};
      } else if (s == HKPY_INCOMPLETE) {
        cut_at_end(in.data() + pos, in.size() - pos);
        return {};
      } else {
        if (s != HKPY_ERROR || pos >= in.size()) fault("decode stopped without an error");
        if (mode != HKPY_STOP && mode != HKPY_RESTORE) fault("an engine mode stopped");
        flush();
        for (unsigned char m : MARK) put(m);
        pos += hkpy_illegal_span(in.data() + pos, in.size() - pos);
      }
    }
  }
};

// Decodes bytes in the pieces `cuts` gives, a cut character carried over.
std::vector<unsigned char> decode(int mode, uint32_t start_limit, const std::vector<unsigned char> &data,
                                  const std::vector<size_t> &cuts, size_t room, bool reporting = false) {
  Decoding d(mode, start_limit, 32 * data.size() + 64, room);
  icv_module_state record{};
  d.m = reporting ? &record : nullptr;
  std::vector<unsigned char> carried;
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const bool final = k == cuts.size();
    const size_t to = final ? data.size() : cuts[k];
    std::vector<unsigned char> in = carried;
    in.insert(in.end(), data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to));
    carried = d.piece(in, final);
    from = to;
  }
  d.flush();
  d.widen(0x10000);
  d.out.buf.resize(d.out.used);
  return d.out.buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes in{data, size};
  const int mode = in.take() % 6;
  const uint8_t shape = in.take();
  const size_t room = 1 + in.take() % 64;
  const uint8_t cutting = in.take();
  const size_t ncuts = cutting % 4;
  const bool reporting = (cutting & 0x80) != 0;  // the pieces through the reporting calls
  uint8_t cut_seed[3] = {in.take(), in.take(), in.take()};
  std::vector<unsigned char> body(in.p, in.p + in.n);
  const bool decoding = shape & 1;
  size_t len = body.size();
  std::vector<unsigned char> units;
  int kind = 1;
  if (!decoding) {
    // Units of a str's storage: one byte each, two (any value, lone
    // surrogates too) or four (up to U+10FFFF).
    kind = (shape >> 1) % 3 == 0 ? 1 : (shape >> 1) % 3 == 1 ? 2 : 4;
    len = body.size() / static_cast<size_t>(kind == 4 ? 3 : kind);
    units.resize(len * static_cast<size_t>(kind));
    for (size_t i = 0; i < len; ++i) {
      if (kind == 1) {
        units[i] = body[i];
      } else if (kind == 2) {
        const uint16_t u = static_cast<uint16_t>(body[2 * i] | body[2 * i + 1] << 8);
        memcpy(&units[2 * i], &u, 2);
      } else {
        const uint32_t u =
            (static_cast<uint32_t>(body[3 * i]) | body[3 * i + 1] << 8 | body[3 * i + 2] << 16) % 0x110000;
        memcpy(&units[4 * i], &u, 4);
      }
    }
  }
  std::vector<size_t> cuts;
  for (size_t k = 0; k < ncuts && len != 0; ++k) {
    const size_t at = cut_seed[k] % (len + 1);
    cuts.push_back(cuts.empty() || at >= cuts.back() ? at : cuts.back());
  }
  if (decoding) {
    const uint32_t start_limit = (shape >> 1) % 3 == 0 ? 0x7F : (shape >> 1) % 3 == 1 ? 0xFFFF : 0x10FFFF;
    const auto whole = decode(mode, 0x10FFFF, body, {}, 1 << 20);
    if (decode(mode, start_limit, body, cuts, room, reporting) != whole)
      fault("decoding in pieces differs from one call");
  } else {
    if (kind == 2) check_ascii_step<uint16_t>(units, len);
    if (kind == 4) check_ascii_step<uint32_t>(units, len);
    const auto whole = encode(mode, kind, units, len, {}, 1 << 20);
    if (encode(mode, kind, units, len, cuts, room, reporting) != whole)
      fault("encoding in pieces differs from one call");
  }
  return 0;
}
