// Throughput of the UCS-4BE -> Big5-HKSCS-2008 module against the host C
// library's converter, ICU and a bare table loop, all in one process on the
// same generated input. Samples are interleaved (every converter on every
// input once per round) and the table shows medians over the rounds.
//
// Usage: hk_bench [--quick] [--rounds N] [module.so [generic-module.so]]
//        hk_bench --profile INPUT [--conv NAME] [--passes N]   (one converter only, for perf/callgrind)
#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#ifndef HK_BENCH_MODULE
#define HK_BENCH_MODULE "lib/iconv/UCS-4BE@BIG5-HKSCS2008.so"
#endif
#ifndef HK_BENCH_GENERIC_MODULE
#define HK_BENCH_GENERIC_MODULE "lib/iconv-test-generic/UCS-4BE@BIG5-HKSCS2008.so"
#endif
#ifndef HK_BENCH_BUILD_TYPE
#define HK_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

constexpr const char *ICU_NAME = "ibm-1375_P100-2008";
constexpr const char *GLIBC_NAME = "BIG5-HKSCS";

struct CodePair {
  uint32_t key;
  uint32_t value;
};

// ---------------------------------------------------------------- the module

struct Module {
  void *handle = nullptr;
  void *(*open)() = nullptr;
  size_t (*iconv)(void *, char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
  size_t (*iconvstr)(char *, size_t *, char *, size_t *, int) = nullptr;
  void *(*open_attr)(int, void *) = nullptr;
  const CodePair *tab = nullptr;
};

template <typename T>
T sym(void *h, const char *path, const char *name) {
  void *p = dlsym(h, name);
  if (p == nullptr) {
    fprintf(stderr, "%s: no symbol %s\n", path, name);
    exit(2);
  }
  T t;
  memcpy(&t, &p, sizeof t);
  return t;
}

Module load_module(const char *path) {
  Module m;
  // Local binding keeps the two builds apart although they export the same names.
  m.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) {
    fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    exit(2);
  }
  m.open = sym<void *(*)()>(m.handle, path, "_icv_open");
  m.open_attr = sym<void *(*)(int, void *)>(m.handle, path, "_icv_open_attr");
  m.iconv = sym<size_t (*)(void *, char **, size_t *, char **, size_t *)>(m.handle, path, "_icv_iconv");
  m.close = sym<void (*)(void *)>(m.handle, path, "_icv_close");
  m.iconvstr = sym<size_t (*)(char *, size_t *, char *, size_t *, int)>(m.handle, path, "_icv_iconvstr");
  m.tab = sym<const CodePair *>(m.handle, path, "unicode_big5hk2008_tab");
  return m;
}

constexpr int TAB_LEN = 18470;

// The table's own search, so the bare loop's index gives what the module gives
// for the code points that have several rows.
int search(const CodePair *tab, int n, uint32_t key) {
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (key < tab[mid].key) hi = mid - 1;
    else if (key > tab[mid].key) lo = mid + 1;
    else return mid;
  }
  return -1;
}

// ---------------------------------------------------------------- bare loop

constexpr uint32_t BARE_LIMIT = 0x110000;
constexpr size_t BARE_BLOCKS = 800;
uint16_t bare_hi[BARE_LIMIT >> 8];
uint16_t bare_lo[BARE_BLOCKS][256];

void build_bare_index(const CodePair *tab) {
  size_t used = 1;  // block 0 stays empty: no code
  for (int i = 0; i < TAB_LEN; ++i) {
    const uint32_t cp = tab[i].key;
    uint16_t &b = bare_hi[cp >> 8];
    if (b == 0) {
      if (used == BARE_BLOCKS) {
        fprintf(stderr, "bare index: too many blocks\n");
        exit(2);
      }
      b = static_cast<uint16_t>(used++);
    }
    bare_lo[b][cp & 0xFF] = static_cast<uint16_t>(tab[search(tab, TAB_LEN, cp)].value);
  }
}

inline uint32_t be32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// The least a converter must do per character: read four bytes, look up, write
// one or two bytes; plus the test for the four composite sequences so that its
// output is the module's. Unmapped characters become "?". No bounds checks.
__attribute__((noinline)) size_t bare_convert(const unsigned char *in, size_t nchars, unsigned char *out) {
  unsigned char *o = out;
  for (size_t i = 0; i < nchars; ++i) {
    const uint32_t cp = be32(in + 4 * i);
    if (cp < 0x80) {
      *o++ = static_cast<unsigned char>(cp);
      continue;
    }
    uint32_t code;
    if ((cp | 0x20) == 0xEA && i + 1 < nchars) {
      const uint32_t next = be32(in + 4 * i + 4);
      if (next == 0x304 || next == 0x30C) {
        code = cp == 0xCA ? (next == 0x304 ? 0x8862 : 0x8864) : (next == 0x304 ? 0x88A3 : 0x88A5);
        o[0] = static_cast<unsigned char>(code >> 8);
        o[1] = static_cast<unsigned char>(code);
        o += 2;
        ++i;
        continue;
      }
    }
    code = cp < BARE_LIMIT ? bare_lo[bare_hi[cp >> 8]][cp & 0xFF] : 0;
    if (code == 0) {
      *o++ = '?';
      continue;
    }
    o[0] = static_cast<unsigned char>(code >> 8);
    o[1] = static_cast<unsigned char>(code);
    o += 2;
  }
  return static_cast<size_t>(o - out);
}

// ---------------------------------------------------------------- inputs

struct Rng {  // splitmix64
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  size_t below(size_t n) { return static_cast<size_t>(unit() * static_cast<double>(n)); }
};

// Code points drawn with weights (cumulative, searched per draw).
struct Pool {
  std::vector<uint32_t> cps;
  std::vector<double> cum;
  void add(uint32_t cp, double w) {
    cps.push_back(cp);
    cum.push_back((cum.empty() ? 0.0 : cum.back()) + w);
  }
  uint32_t draw(Rng &r) const {
    const double x = r.unit() * cum.back();
    size_t i = static_cast<size_t>(std::upper_bound(cum.begin(), cum.end(), x) - cum.begin());
    return cps[std::min(i, cps.size() - 1)];
  }
  bool empty() const { return cps.empty(); }
};

struct Pools {
  Pool frequent;    // 0xA440-0xC67E ideographs, Zipf weights in Big5 order
  Pool less;        // 0xC940-0xF9D5 ideographs
  Pool symbols;     // 0xA140-0xA3BF punctuation and symbols
  Pool hkscs_bmp;   // 0x8740-0xA0FE and 0xFA40-0xFEFE in the BMP
  Pool hkscs_sip;   // the same ranges in plane 2
  Pool latin;       // table rows below U+0250
  Pool unmapped;    // characters Big5-HKSCS-2008 lacks
};

using Text = std::vector<uint32_t>;

void put_ascii_word(Rng &r, Text &t) {
  static const char letters[] = "etaoinshrdlcumwfgypbvkxjqz";
  const size_t n = 2 + r.below(8);
  for (size_t i = 0; i < n; ++i) {
    // Skewed towards frequent letters.
    const double u = r.unit();
    t.push_back(static_cast<unsigned char>(letters[static_cast<size_t>(u * u * 26)]));
  }
}

void put_ascii_punct(Rng &r, Text &t) {
  static const char punct[] = " ,.;:()[]{}=+-*/_<>\"'#0123456789\n";
  t.push_back(static_cast<unsigned char>(punct[r.below(sizeof punct - 1)]));
}

// CJK-heavy running text: ASCII words and spaces, frequent ideographs by
// their Big5 order, rarer ideographs, punctuation, HKSCS and plane 2.
Text make_cjk(const Pools &p, size_t n, uint64_t seed) {
  Rng r{seed};
  Text t;
  t.reserve(n + 16);
  while (t.size() < n) {
    const double u = r.unit();
    if (u < 0.62) t.push_back(p.frequent.draw(r));
    else if (u < 0.70) t.push_back(p.less.draw(r));
    else if (u < 0.77) t.push_back(p.symbols.draw(r));
    else if (u < 0.81) t.push_back(p.hkscs_bmp.draw(r));
    else if (u < 0.83) t.push_back(p.hkscs_sip.draw(r));
    else if (u < 0.90) {
      put_ascii_word(r, t);
      t.push_back(' ');
    } else put_ascii_punct(r, t);
  }
  t.resize(n);
  return t;
}

// Technical text: mostly ASCII words, digits and punctuation, with a few
// ideographs and symbols.
Text make_ascii(const Pools &p, size_t n, uint64_t seed) {
  Rng r{seed};
  Text t;
  t.reserve(n + 16);
  while (t.size() < n) {
    const double u = r.unit();
    if (u < 0.70) {
      put_ascii_word(r, t);
      t.push_back(' ');
    } else if (u < 0.94) put_ascii_punct(r, t);
    else if (u < 0.98) t.push_back(p.frequent.draw(r));
    else t.push_back(p.symbols.draw(r));
  }
  t.resize(n);
  return t;
}

// Romanised text with the four composite sequences, the letters alone and
// their precomposed neighbours, among words and ideographs.
Text make_composite(const Pools &p, size_t n, uint64_t seed) {
  Rng r{seed};
  Text t;
  t.reserve(n + 16);
  static const uint32_t letters[2] = {0xCA, 0xEA};
  static const uint32_t marks[2] = {0x304, 0x30C};
  static const uint32_t precomposed[4] = {0x1EBE, 0x1EBF, 0x1EC0, 0x1EC1};
  while (t.size() < n) {
    const double u = r.unit();
    if (u < 0.15) {
      t.push_back(letters[r.below(2)]);
      t.push_back(marks[r.below(2)]);
    } else if (u < 0.22) t.push_back(letters[r.below(2)]);
    else if (u < 0.27) t.push_back(precomposed[r.below(4)]);
    else if (u < 0.32) t.push_back(p.latin.draw(r));
    else if (u < 0.55) t.push_back(p.frequent.draw(r));
    else if (u < 0.85) put_ascii_word(r, t);
    else t.push_back(' ');
  }
  t.resize(n);
  // Never end on a letter that could still begin a sequence.
  if (t.back() == 0xCA || t.back() == 0xEA) t.back() = ' ';
  return t;
}

// The CJK mix with every twentieth character one that Big5-HKSCS-2008 lacks.
Text make_unmappable(const Pools &p, size_t n, uint64_t seed) {
  Text t = make_cjk(p, n, seed);
  Rng r{seed ^ 0x5555};
  for (size_t i = 19; i < t.size(); i += 20) t[i] = p.unmapped.draw(r);
  return t;
}

std::vector<unsigned char> to_ucs4be(const Text &t) {
  std::vector<unsigned char> b(t.size() * 4);
  for (size_t i = 0; i < t.size(); ++i) {
    const uint32_t v = __builtin_bswap32(t[i]);
    memcpy(&b[4 * i], &v, 4);
  }
  return b;
}

// ---------------------------------------------------------------- peers

struct Icu {
  UConverter *utf32 = nullptr;
  UConverter *big5 = nullptr;
  UChar pivot[1024];
  UChar *psrc = pivot, *ptgt = pivot;
  void open() {
    UErrorCode e = U_ZERO_ERROR;
    utf32 = ucnv_open("UTF-32BE", &e);
    big5 = ucnv_open(ICU_NAME, &e);
    if (U_FAILURE(e)) {
      fprintf(stderr, "ICU: %s\n", u_errorName(e));
      exit(2);
    }
    e = U_ZERO_ERROR;
    ucnv_setSubstChars(big5, "?", 1, &e);
  }
  // One conversion; reset and flush as the caller asks. Returns bytes written.
  size_t convert(const unsigned char *in, size_t n, unsigned char *out, size_t cap, bool reset, bool flush) {
    char *t = reinterpret_cast<char *>(out);
    const char *s = reinterpret_cast<const char *>(in);
    UErrorCode e = U_ZERO_ERROR;
    if (reset) psrc = ptgt = pivot;
    ucnv_convertEx(big5, utf32, &t, reinterpret_cast<char *>(out) + cap, &s, s + n, pivot, &psrc, &ptgt,
                   pivot + 1024, reset, flush, &e);
    if (U_FAILURE(e)) {
      fprintf(stderr, "ICU convert: %s\n", u_errorName(e));
      exit(2);
    }
    return static_cast<size_t>(t - reinterpret_cast<char *>(out));
  }
};

// The host converter, once through one call and once restarted after every
// character it cannot convert, writing the "?" itself.
size_t glibc_convert(iconv_t cd, const unsigned char *in, size_t n, unsigned char *out, size_t cap, bool restart) {
  char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
  char *op = reinterpret_cast<char *>(out);
  size_t il = n, ol = cap;
  while (il != 0) {
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1)) break;
    if (!restart || errno != EILSEQ) {
      if (errno == EILSEQ && !restart) break;
      fprintf(stderr, "glibc iconv: %s\n", strerror(errno));
      exit(2);
    }
    *op++ = '?';
    --ol;
    ip += 4;
    il -= 4;
  }
  iconv(cd, nullptr, nullptr, &op, &ol);
  return static_cast<size_t>(op - reinterpret_cast<char *>(out));
}

// ---------------------------------------------------------------- harness

enum class Mode { Large, Small16, OneShot32 };
enum Conv { MOD, GEN, GLIBC, GLIBC_TR, ICU, BARE, NCONV };
const char *conv_name[NCONV] = {"module", "generic", "glibc", "glibc //TRANSLIT", "ICU", "bare loop"};

struct Input {
  std::string name;
  std::string what;
  Mode mode;
  std::vector<unsigned char> bytes;
  size_t nchars;
  bool convs[NCONV];
  std::vector<double> samples[NCONV];  // ns per character
  size_t iters[NCONV];
  std::string note[NCONV];
};

struct Ctx {
  Module mod, gen;
  void *mod_cd, *gen_cd;
  iconv_t glibc_cd, glibc_tr_cd;
  Icu icu;
  std::vector<unsigned char> out;
};

size_t module_large(const Module &m, void *cd, const unsigned char *in, size_t n, unsigned char *out, size_t cap) {
  char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
  char *op = reinterpret_cast<char *>(out);
  size_t il = n, ol = cap;
  m.iconv(cd, &ip, &il, &op, &ol);
  m.iconv(cd, nullptr, nullptr, &op, &ol);
  return static_cast<size_t>(op - reinterpret_cast<char *>(out));
}

size_t module_small(const Module &m, void *cd, const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                    size_t chunk) {
  char *op = reinterpret_cast<char *>(out);
  size_t ol = cap;
  for (size_t off = 0; off < n; off += chunk) {
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(in + off));
    size_t il = std::min(chunk, n - off);
    m.iconv(cd, &ip, &il, &op, &ol);
  }
  m.iconv(cd, nullptr, nullptr, &op, &ol);
  return static_cast<size_t>(op - reinterpret_cast<char *>(out));
}

size_t module_oneshot(const Module &m, const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                      size_t chunk) {
  unsigned char *o = out;
  for (size_t off = 0; off < n; off += chunk) {
    size_t il = std::min(chunk, n - off);
    size_t ol = cap - static_cast<size_t>(o - out);
    const size_t ol0 = ol;
    m.iconvstr(const_cast<char *>(reinterpret_cast<const char *>(in + off)), &il, reinterpret_cast<char *>(o), &ol,
               0);
    o += ol0 - ol;
  }
  return static_cast<size_t>(o - out);
}

size_t glibc_small(iconv_t cd, const unsigned char *in, size_t n, unsigned char *out, size_t cap, size_t chunk) {
  char *op = reinterpret_cast<char *>(out);
  size_t ol = cap;
  for (size_t off = 0; off < n; off += chunk) {
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(in + off));
    size_t il = std::min(chunk, n - off);
    iconv(cd, &ip, &il, &op, &ol);
  }
  iconv(cd, nullptr, nullptr, &op, &ol);
  return static_cast<size_t>(op - reinterpret_cast<char *>(out));
}

size_t glibc_oneshot(const unsigned char *in, size_t n, unsigned char *out, size_t cap, size_t chunk) {
  char *op = reinterpret_cast<char *>(out);
  size_t ol = cap;
  for (size_t off = 0; off < n; off += chunk) {
    iconv_t cd = iconv_open(GLIBC_NAME, "UCS-4BE");
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(in + off));
    size_t il = std::min(chunk, n - off);
    iconv(cd, &ip, &il, &op, &ol);
    iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
  }
  return static_cast<size_t>(op - reinterpret_cast<char *>(out));
}

size_t icu_small(Icu &icu, const unsigned char *in, size_t n, unsigned char *out, size_t cap, size_t chunk) {
  unsigned char *o = out;
  icu.psrc = icu.ptgt = icu.pivot;
  ucnv_reset(icu.utf32);
  ucnv_reset(icu.big5);
  for (size_t off = 0; off < n; off += chunk) {
    const size_t len = std::min(chunk, n - off);
    o += icu.convert(in + off, len, o, cap - static_cast<size_t>(o - out), false, off + len == n);
  }
  return static_cast<size_t>(o - out);
}

size_t icu_oneshot(const unsigned char *in, size_t n, unsigned char *out, size_t cap, size_t chunk) {
  unsigned char *o = out;
  for (size_t off = 0; off < n; off += chunk) {
    const size_t len = std::min(chunk, n - off);
    UErrorCode e = U_ZERO_ERROR;
    int32_t w = ucnv_convert(ICU_NAME, "UTF-32BE", reinterpret_cast<char *>(o),
                             static_cast<int32_t>(cap - static_cast<size_t>(o - out)),
                             reinterpret_cast<const char *>(in + off), static_cast<int32_t>(len), &e);
    if (U_FAILURE(e)) {
      fprintf(stderr, "ICU ucnv_convert: %s\n", u_errorName(e));
      exit(2);
    }
    o += w;
  }
  return static_cast<size_t>(o - out);
}

size_t bare_run(const unsigned char *in, size_t n, unsigned char *out, size_t chunk) {
  unsigned char *o = out;
  for (size_t off = 0; off < n; off += chunk) o += bare_convert(in + off, std::min(chunk, n - off) / 4, o);
  return static_cast<size_t>(o - out);
}

// One full pass of converter c over the input; the bytes it wrote.
size_t run_once(Ctx &x, Input &in, int c) {
  const unsigned char *b = in.bytes.data();
  const size_t n = in.bytes.size();
  unsigned char *o = x.out.data();
  const size_t cap = x.out.size();
  const bool unm = in.name == "unmappable-1/20";
  switch (in.mode) {
    case Mode::Large:
      switch (c) {
        case MOD: return module_large(x.mod, x.mod_cd, b, n, o, cap);
        case GEN: return module_large(x.gen, x.gen_cd, b, n, o, cap);
        case GLIBC: return glibc_convert(x.glibc_cd, b, n, o, cap, unm);
        case GLIBC_TR: return glibc_convert(x.glibc_tr_cd, b, n, o, cap, false);
        case ICU: return x.icu.convert(b, n, o, cap, true, true);
        case BARE: return bare_run(b, n, o, n);
      }
      break;
    case Mode::Small16:
      switch (c) {
        case MOD: return module_small(x.mod, x.mod_cd, b, n, o, cap, 64);
        case GEN: return module_small(x.gen, x.gen_cd, b, n, o, cap, 64);
        case GLIBC: return glibc_small(x.glibc_cd, b, n, o, cap, 64);
        case ICU: return icu_small(x.icu, b, n, o, cap, 64);
        case BARE: return bare_run(b, n, o, 64);
      }
      break;
    case Mode::OneShot32:
      switch (c) {
        case MOD: return module_oneshot(x.mod, b, n, o, cap, 128);
        case GEN: return module_oneshot(x.gen, b, n, o, cap, 128);
        case GLIBC: return glibc_oneshot(b, n, o, cap, 128);
        case ICU: return icu_oneshot(b, n, o, cap, 128);
        case BARE: return bare_run(b, n, o, 128);
      }
      break;
  }
  return 0;
}

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t k = v.size();
  return k == 0 ? 0.0 : (k % 2 ? v[k / 2] : 0.5 * (v[k / 2 - 1] + v[k / 2]));
}

// Characters a peer converts to what the module writes, alone.
bool glibc_agrees(iconv_t cd, uint32_t cp, uint32_t code) {
  unsigned char in[4], out[8];
  const uint32_t be = __builtin_bswap32(cp);
  memcpy(in, &be, 4);
  char *ip = reinterpret_cast<char *>(in), *op = reinterpret_cast<char *>(out);
  size_t il = 4, ol = sizeof out;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return code == 0;
  }
  iconv(cd, nullptr, nullptr, &op, &ol);
  const size_t w = sizeof out - ol;
  return code != 0 && w == 2 && out[0] == (code >> 8) && out[1] == (code & 0xFF);
}

bool icu_agrees(Icu &icu, uint32_t cp, uint32_t code) {
  unsigned char in[4], out[8];
  const uint32_t be = __builtin_bswap32(cp);
  memcpy(in, &be, 4);
  const size_t w = icu.convert(in, 4, out, sizeof out, true, true);
  if (code == 0) return w == 1 && out[0] == '?';
  return w == 2 && out[0] == (code >> 8) && out[1] == (code & 0xFF);
}

void pin_to_one_cpu() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

std::string cpu_model() {
  FILE *f = fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "?";
  char line[512];
  std::string model = "?";
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, "model name", 10) == 0) {
      const char *p = strchr(line, ':');
      if (p != nullptr) {
        model = p + 2;
        if (!model.empty() && model.back() == '\n') model.pop_back();
      }
      break;
    }
  }
  fclose(f);
  return model;
}

// ---------------------------------------------------------------- the run

struct Options {
  int rounds = 11;
  double sample_ns = 20e6;
  bool quick = false;
  const char *mod_path = HK_BENCH_MODULE;
  const char *gen_path = HK_BENCH_GENERIC_MODULE;
  const char *profile = nullptr;  // input to profile, or none
  const char *profile_conv = "module";
  int profile_passes = 200;
  const char *only = nullptr;  // time this converter alone
};

Options parse_options(int argc, char **argv) {
  Options o;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) o.quick = true;
    else if (strcmp(argv[i], "--profile") == 0 && i + 1 < argc) o.profile = argv[++i];
    else if (strcmp(argv[i], "--conv") == 0 && i + 1 < argc) o.profile_conv = argv[++i];
    else if (strcmp(argv[i], "--passes") == 0 && i + 1 < argc) o.profile_passes = atoi(argv[++i]);
    else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) o.only = argv[++i];
    else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) o.rounds = atoi(argv[++i]);
    else if (positional == 0) o.mod_path = argv[i], ++positional;
    else o.gen_path = argv[i], ++positional;
  }
  if (o.quick) {
    o.rounds = 3;
    o.sample_ns = 3e6;
  }
  return o;
}

void open_converters(Ctx &x, const Options &o) {
  x.mod = load_module(o.mod_path);
  x.gen = load_module(o.gen_path);
  x.mod_cd = x.mod.open();
  x.gen_cd = x.gen.open();
  x.glibc_cd = iconv_open(GLIBC_NAME, "UCS-4BE");
  x.glibc_tr_cd = iconv_open("BIG5-HKSCS//TRANSLIT", "UCS-4BE");
  if (x.mod_cd == reinterpret_cast<void *>(-1) || x.gen_cd == reinterpret_cast<void *>(-1) ||
      x.glibc_cd == reinterpret_cast<iconv_t>(-1) || x.glibc_tr_cd == reinterpret_cast<iconv_t>(-1)) {
    fprintf(stderr, "open failed\n");
    exit(2);
  }
  x.icu.open();
  build_bare_index(x.mod.tab);
}

void close_converters(Ctx &x) {
  x.mod.close(x.mod_cd);
  x.gen.close(x.gen_cd);
  iconv_close(x.glibc_cd);
  iconv_close(x.glibc_tr_cd);
  ucnv_close(x.icu.utf32);
  ucnv_close(x.icu.big5);
}

// Frequent ideographs are numbered in Big5 order, which is their frequency order.
int big5_rank(uint32_t code) {
  const uint32_t trail = code & 0xFF;
  return static_cast<int>(((code >> 8) - 0xA4) * 157 + (trail < 0xA1 ? trail - 0x40 : trail - 0x62));
}

// Pools from the mapping table: code points with one row whose code both
// peers give too, so every converter does the same work on the same text.
// `excluded` counts the rows left out.
Pools build_pools(Ctx &x, size_t &excluded) {
  const CodePair *tab = x.mod.tab;
  Pools p;
  excluded = 0;
  for (int i = 0; i < TAB_LEN; ++i) {
    const uint32_t cp = tab[i].key, code = tab[i].value;
    const bool dup = (i > 0 && tab[i - 1].key == cp) || (i + 1 < TAB_LEN && tab[i + 1].key == cp);
    if (dup || !glibc_agrees(x.glibc_cd, cp, code) || !icu_agrees(x.icu, cp, code)) {
      ++excluded;
      continue;
    }
    if (cp < 0x250 && cp != 0xCA && cp != 0xEA) p.latin.add(cp, 1.0);
    if (code >= 0xA440 && code <= 0xC67E) p.frequent.add(cp, 1.0 / (big5_rank(code) + 20.0));
    else if (code >= 0xC940 && code <= 0xF9D5) p.less.add(cp, 1.0);
    else if (code >= 0xA140 && code <= 0xA3BF)
      p.symbols.add(cp, cp >= 0xFF00 || (cp >= 0x3000 && cp < 0x3020) ? 8.0 : 1.0);
    else if (code < 0xA140 || code >= 0xFA40) {
      if (cp >= 0x20000) p.hkscs_sip.add(cp, 1.0);
      else if (cp >= 0x3400) p.hkscs_bmp.add(cp, 1.0);
    }
  }
  // Characters the encoding lacks: simplified and other ideographs outside the
  // table, Hangul syllables and emoji; kept where both peers lack them too.
  auto lacked = [&](uint32_t cp) {
    return search(tab, TAB_LEN, cp) < 0 && glibc_agrees(x.glibc_cd, cp, 0) && icu_agrees(x.icu, cp, 0);
  };
  for (uint32_t cp = 0x4E00; cp <= 0x9FFF; ++cp)
    if (lacked(cp)) p.unmapped.add(cp, 1.0);
  for (uint32_t cp = 0xAC00; cp <= 0xD7A3; cp += 7)
    if (lacked(cp)) p.unmapped.add(cp, 0.2);
  for (uint32_t cp = 0x1F600; cp <= 0x1F64F; ++cp)
    if (lacked(cp)) p.unmapped.add(cp, 0.5);
  if (p.frequent.empty() || p.less.empty() || p.symbols.empty() || p.hkscs_bmp.empty() || p.hkscs_sip.empty() ||
      p.latin.empty() || p.unmapped.empty()) {
    fprintf(stderr, "empty character pool\n");
    exit(2);
  }
  return p;
}

std::vector<Input> make_inputs(const Pools &p, const Options &o) {
  const size_t MB = 1 << 20;
  const size_t big_chars = (o.profile != nullptr ? 1 : o.quick ? 16 : 64) * MB / 4;
  std::vector<Input> inputs;
  auto add = [&](const char *name, const char *what, Mode mode, const Text &t, std::initializer_list<int> convs) {
    Input in;
    in.name = name;
    in.what = what;
    in.mode = mode;
    in.bytes = to_ucs4be(t);
    in.nchars = t.size();
    for (int c = 0; c < NCONV; ++c) {
      in.convs[c] = false;
      in.iters[c] = 1;
    }
    for (int c : convs) in.convs[c] = o.only == nullptr || strcmp(conv_name[c], o.only) == 0;
    inputs.push_back(std::move(in));
  };
  const std::initializer_list<int> all = {MOD, GEN, GLIBC, ICU, BARE};
  const Text cjk = make_cjk(p, big_chars, 1);
  const Text cjk1(cjk.begin(), cjk.begin() + static_cast<long>(MB / 4));
  add("cjk-mix", "CJK-heavy mix, 1 MiB input, one call", Mode::Large, cjk1, all);
  add("ascii-tech", "ASCII-heavy technical text, 1 MiB, one call", Mode::Large, make_ascii(p, MB / 4, 2), all);
  add("composites", "text with the composite sequences, 1 MiB", Mode::Large, make_composite(p, MB / 4, 3), all);
  add("unmappable-1/20", "CJK mix, 1 in 20 unmappable, default policy", Mode::Large, make_unmappable(p, MB / 4, 4),
      {MOD, GEN, GLIBC, GLIBC_TR, ICU, BARE});
  add("small-16", "CJK mix in calls of 16 characters", Mode::Small16, cjk1, all);
  add("oneshot-32", "open+convert+close per 32 characters", Mode::OneShot32,
      Text(cjk.begin(), cjk.begin() + 32 * 2048), all);
  add(o.quick ? "cjk-mix-16M" : "cjk-mix-64M", "the CJK mix, 64 MiB input, one call", Mode::Large, cjk, all);
  return inputs;
}

// For a profiler: one converter on one input, nothing else.
int run_profile(Ctx &x, std::vector<Input> &inputs, const Options &o) {
  int c = 0;
  while (c < NCONV && strcmp(conv_name[c], o.profile_conv) != 0) ++c;
  for (Input &in : inputs)
    if (in.name == o.profile && c < NCONV && in.convs[c]) {
      for (int i = 0; i < o.profile_passes; ++i) run_once(x, in, c);
      printf("%d passes of %s over %s\n", o.profile_passes, conv_name[c], o.profile);
      return 0;
    }
  fprintf(stderr, "no input %s for %s\n", o.profile, o.profile_conv);
  return 2;
}

// Every converter's output against the module's, before anything is timed.
// A peer that differs is noted; the generic build or the bare loop differing
// is a fault. //TRANSLIT counts for glibc only where it gives the module's bytes.
bool check_outputs(Ctx &x, std::vector<Input> &inputs, std::vector<std::string> &notes) {
  for (Input &in : inputs) {
    const size_t ref = run_once(x, in, MOD);
    const std::vector<unsigned char> want(x.out.begin(), x.out.begin() + static_cast<long>(ref));
    for (int c = 0; c < NCONV; ++c) {
      if (!in.convs[c] || c == MOD) continue;
      const size_t w = run_once(x, in, c);
      if (w == ref && memcmp(x.out.data(), want.data(), ref) == 0) continue;
      size_t diff = 0;
      for (size_t i = 0; i < std::min(w, ref); ++i)
        if (x.out[i] != want[i]) ++diff;
      char buf[256];
      snprintf(buf, sizeof buf, "%s on %s: output differs from the module's (%zu vs %zu bytes, %zu differing)",
               conv_name[c], in.name.c_str(), w, ref, diff);
      in.note[c] = "output differs";
      notes.push_back(buf);
      if (c == GEN || c == BARE) {
        fprintf(stderr, "%s\n", buf);
        return false;
      }
    }
  }
  for (Input &in : inputs)
    if (in.convs[GLIBC_TR] && !in.note[GLIBC_TR].empty()) in.convs[GLIBC_TR] = false;
  return true;
}

// Enough passes for one sample to take about sample_ns.
void calibrate(Ctx &x, std::vector<Input> &inputs, double sample_ns) {
  for (Input &in : inputs)
    for (int c = 0; c < NCONV; ++c) {
      if (!in.convs[c]) continue;
      const double t0 = now_ns();
      run_once(x, in, c);
      const double dt = now_ns() - t0;
      in.iters[c] = std::max<size_t>(1, static_cast<size_t>(sample_ns / std::max(dt, 1.0)));
    }
}

// Every converter on every input once per round; seconds taken.
double run_rounds(Ctx &x, std::vector<Input> &inputs, int rounds) {
  const double start = now_ns();
  for (int r = 0; r < rounds; ++r)
    for (Input &in : inputs)
      for (int k = 0; k < NCONV; ++k) {
        // Rotate the order every round so no converter always follows another.
        const int c = (k + r) % NCONV;
        if (!in.convs[c]) continue;
        const double t0 = now_ns();
        for (size_t i = 0; i < in.iters[c]; ++i) run_once(x, in, c);
        const double dt = now_ns() - t0;
        in.samples[c].push_back(dt / static_cast<double>(in.iters[c] * in.nchars));
      }
  return (now_ns() - start) / 1e9;
}

// Median ns per character of each converter on one input (0 where not run).
struct Row {
  double m[NCONV];
};

std::vector<Row> medians(const std::vector<Input> &inputs) {
  std::vector<Row> med(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    for (int c = 0; c < NCONV; ++c) med[i].m[c] = inputs[i].convs[c] ? median(inputs[i].samples[c]) : 0.0;
  return med;
}

// The host converter's figure is its best mode with the module's bytes.
double glibc_best(const Input &in, const Row &row) {
  double g = row.m[GLIBC];
  if (in.convs[GLIBC_TR] && row.m[GLIBC_TR] < g) g = row.m[GLIBC_TR];
  return g;
}

void print_header(const Options &o, size_t excluded) {
  printf("UCS-4BE -> Big5-HKSCS-2008: characters per second, median of %d interleaved rounds\n", o.rounds);
  printf("CPU: %s, %ld online, pinned to one; build type: %s\n", cpu_model().c_str(), sysconf(_SC_NPROCESSORS_ONLN),
         HK_BENCH_BUILD_TYPE);
  printf("module: %s\ngeneric: %s\n", o.mod_path, o.gen_path);
  printf("glibc: iconv_open(\"%s\", \"UCS-4BE\"); ICU %s: ucnv_convertEx UTF-32BE -> %s\n", GLIBC_NAME,
         U_ICU_VERSION, ICU_NAME);
  printf("pools: %zu table rows left out (several rows, or a peer converts them otherwise)\n\n", excluded);
}

void print_table(const std::vector<Input> &inputs, const std::vector<Row> &med, const std::vector<std::string> &notes) {
  printf("| input | converter | Mchar/s | ns/char | ns/call | vs glibc | vs ICU | vs bare loop |\n");
  printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Input &in = inputs[i];
    const double glibc = glibc_best(in, med[i]);
    const size_t per_call = in.mode == Mode::Small16 ? 16 : in.mode == Mode::OneShot32 ? 32 : 0;
    for (int c : {MOD, GEN, GLIBC, GLIBC_TR, ICU, BARE}) {
      if (!in.convs[c]) continue;
      const double ns = med[i].m[c];
      char call[32] = "";
      if (per_call) snprintf(call, sizeof call, "%.0f", ns * static_cast<double>(per_call));
      char rg[32] = "", ri[32] = "", rb[32] = "";
      if (c == MOD || c == GEN) {
        snprintf(rg, sizeof rg, "%.2fx", glibc / ns);
        snprintf(ri, sizeof ri, "%.2fx", med[i].m[ICU] / ns);
        snprintf(rb, sizeof rb, "%.2f", med[i].m[BARE] / ns);
      }
      std::string label = conv_name[c];
      if (c == GLIBC && in.name == "unmappable-1/20") label += " (restart after EILSEQ)";
      if (!in.note[c].empty()) label += " (" + in.note[c] + ")";
      printf("| %s | %s | %.1f | %.2f | %s | %s | %s | %s |\n", c == MOD ? in.name.c_str() : "", label.c_str(),
             1e3 / ns, ns, call, rg, ri, rb);
    }
  }
  printf("\n");
  for (const Input &in : inputs) printf("%s: %s, %zu characters\n", in.name.c_str(), in.what.c_str(), in.nchars);
  for (const std::string &n : notes) printf("note: %s\n", n.c_str());
}

// Prints one target line; counts the misses.
struct Targets {
  int missed = 0;
  void check(const std::string &what, double value, double want, bool at_most) {
    const bool ok = at_most ? value <= want : value >= want;
    missed += !ok;
    printf("%-4s %-58s %.2f (%s %.2f)\n", ok ? "met" : "MISS", what.c_str(), value, at_most ? "<=" : ">=", want);
  }
};

size_t input_index(const std::vector<Input> &inputs, const char *name) {
  for (size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i].name == name) return i;
  return inputs.size() - 1;
}

void check_targets(const std::vector<Input> &inputs, const std::vector<Row> &med, Targets &t) {
  printf("\ntargets (module, same run):\n");
  for (const char *name : {"cjk-mix", "ascii-tech"}) {
    const size_t i = input_index(inputs, name);
    const double m = med[i].m[MOD];
    t.check(std::string(name) + ": x glibc", glibc_best(inputs[i], med[i]) / m, 3.0, false);
    t.check(std::string(name) + ": x ICU", med[i].m[ICU] / m, 2.0, false);
    t.check(std::string(name) + ": share of the bare loop", med[i].m[BARE] / m, 0.5, false);
  }
  const size_t u = input_index(inputs, "unmappable-1/20");
  if (inputs[u].convs[GLIBC_TR])
    t.check("unmappable-1/20: x glibc //TRANSLIT (same bytes)", med[u].m[GLIBC_TR] / med[u].m[MOD], 10.0, false);
  t.check("unmappable-1/20: x glibc restarted after each EILSEQ", med[u].m[GLIBC] / med[u].m[MOD], 10.0, false);
  const size_t s = input_index(inputs, "small-16");
  t.check("small-16: x glibc", glibc_best(inputs[s], med[s]) / med[s].m[MOD], 1.0, false);
  const size_t o = input_index(inputs, "oneshot-32");
  t.check("oneshot-32: x glibc open+convert+close", glibc_best(inputs[o], med[o]) / med[o].m[MOD], 1.0, false);
  const size_t b = inputs.size() - 1;
  t.check("cost per character, 64 MiB over 1 MiB", med[b].m[MOD] / med[input_index(inputs, "cjk-mix")].m[MOD], 1.10,
          true);
}

// Hostile input: every kind of trouble, under every replacement and both
// restore flags, at 1 MiB and 64 MiB; the cost per character must stay flat.
void run_hostile(Ctx &x, const Options &o, Targets &t) {
  const size_t MB = 1 << 20;
  std::mt19937 rng(7);
  static const uint32_t pieces[][8] = {
      {0xD800},         {0xFFFE},         {0xDFFF},       {0xFEFF},       {0x0E01},  {0x20AC},
      {0xCA},           {0xEA},           {0x304},        {0x30C},        {'I', 'L', '-', '-', '4'},
      {'N', 'I', '-', '-'}, {'I', 'L', '-', '-', '4', '1'}, {'N', 'I', '-', '-', 'G'}, {0xCA, 0xFEFF, 0x304},
      {0x4E00},         {'A'},            {0x20021}};
  Text hostile;
  const size_t hostile_chars = (o.quick ? 16 : 64) * MB / 4;
  while (hostile.size() < hostile_chars) {
    const uint32_t *pc = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    for (int k = 0; k < 8 && pc[k] != 0 && hostile.size() < hostile_chars; ++k) hostile.push_back(pc[k]);
  }
  std::vector<unsigned char> big = to_ucs4be(hostile);
  const size_t small_bytes = MB;
  std::vector<unsigned char> out(hostile.size() * 24 + 64);
  const int flags = 0x200 | 0x1000 | 0x400 | 0x2000;  // both hex replacements, both restores
  auto run = [&](size_t nbytes) {
    void *cd = x.mod.open_attr(flags, nullptr);
    const double t0 = now_ns();
    module_large(x.mod, cd, big.data(), nbytes, out.data(), out.size());
    const double dt = now_ns() - t0;
    x.mod.close(cd);
    return dt / static_cast<double>(nbytes / 4);
  };
  std::vector<double> s1, s64;
  for (int r = 0; r < 5; ++r) {
    for (int k = 0; k < 16; ++k) s1.push_back(run(small_bytes));
    s64.push_back(run(big.size()));
  }
  const double m1 = median(s1), m64 = median(s64);
  printf("\nhostile mix (illegal values, marks, unmappable characters, broken hex strings and composite\n"
         "prefixes; flags 0x%04X), module: 1 MiB %.1f Mchar/s, %zu MiB %.1f Mchar/s\n",
         flags, 1e3 / m1, big.size() / MB, 1e3 / m64);
  // Hex replacements write about six bytes per input byte: at 64 MiB the
  // output streams through memory, at 1 MiB it stays in cache. A cost that
  // grew with the input would show as a factor near 64, not a fraction.
  t.check("hostile mix: no quadratic slowdown, 64 MiB over 1 MiB", m64 / m1, 2.0, true);
}

}  // namespace

int main(int argc, char **argv) {
  const Options o = parse_options(argc, argv);
  pin_to_one_cpu();

  Ctx x;
  open_converters(x, o);
  size_t excluded = 0;
  const Pools pools = build_pools(x, excluded);
  std::vector<Input> inputs = make_inputs(pools, o);
  size_t max_out = 0;
  for (const Input &in : inputs) max_out = std::max(max_out, in.nchars * 2 + 64);
  x.out.assign(max_out, 0);
  if (o.profile != nullptr) return run_profile(x, inputs, o);

  std::vector<std::string> notes;
  if (!check_outputs(x, inputs, notes)) return 1;
  calibrate(x, inputs, o.sample_ns);
  const double elapsed = run_rounds(x, inputs, o.rounds);

  print_header(o, excluded);
  const std::vector<Row> med = medians(inputs);
  print_table(inputs, med, notes);
  Targets t;
  check_targets(inputs, med, t);
  if (o.only == nullptr || strcmp(o.only, "module") == 0) run_hostile(x, o, t);
  printf("%d target(s) missed; timed part took %.1f s\n", t.missed, elapsed);
  close_converters(x);
  return 0;
}
