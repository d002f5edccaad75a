// Throughput of the pair modules against the host C library's converter, ICU
// and a bare table loop for the same direction, all in one process on the
// same generated text. Samples are interleaved (every converter on every
// input once per round) and the tables show medians over the rounds.
//
// Usage: hk_bench [--quick] [--rounds N] [--only CONVERTER] [module-dir [generic-module-dir]]
//        hk_bench --profile INPUT [--pair PAIR] [--conv NAME] [--passes N]   (one converter only, for perf)
//        hk_bench --plain-runs [--quick]   (the plain runs' rows alone)
//        hk_bench --write-text DIR [MiB]   (the end-to-end files: DIR/text.utf8 and its Big5 encoding DIR/text.big5)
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

#include "bench/bare.h"
#include "bench/runs.h"
#include "bench/text.h"

#ifndef HK_BENCH_MODULE_DIR
#define HK_BENCH_MODULE_DIR "lib/iconv"
#endif
#ifndef HK_BENCH_GENERIC_MODULE_DIR
#define HK_BENCH_GENERIC_MODULE_DIR "lib/iconv-test-generic"
#endif
#ifndef HK_BENCH_SOURCE_DIR
#define HK_BENCH_SOURCE_DIR "."
#endif
#ifndef HK_BENCH_TEST_MODULE_DIR
#define HK_BENCH_TEST_MODULE_DIR "lib/iconv-test"
#endif
#ifndef HK_BENCH_BUILD_TYPE
#define HK_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

using namespace hkbench;

constexpr const char *ICU_BIG5 = "ibm-1375_P100-2008";
constexpr size_t MB = 1 << 20;

// ---------------------------------------------------------------- pairs

enum Enc { UCS4BE, UTF8, BIG5 };
const char *const enc_title[] = {"UCS-4BE", "UTF-8", "Big5-HKSCS-2008"};
const char *const enc_glibc[] = {"UCS-4BE", "UTF-8", "BIG5-HKSCS"};
const char *const enc_icu[] = {"UTF-32BE", "UTF-8", ICU_BIG5};

struct PairInfo {
  const char *name;  // the module file's name
  Enc from, to;
  BareLoop bare;
};

// The first pair keeps the inputs and targets it has always had; the others
// are measured on the same text in their own input encoding.
enum Pair { P_UCS4_BIG5, P_UTF8_BIG5, P_BIG5_UCS4, P_BIG5_UTF8, NPAIRS };
const PairInfo PAIRS[NPAIRS] = {
    {"UCS-4BE@BIG5-HKSCS2008", UCS4BE, BIG5, bare_ucs4be_to_big5},
    {"UTF-8@BIG5-HKSCS2008", UTF8, BIG5, bare_utf8_to_big5},
    {"BIG5-HKSCS2008@UCS-4BE", BIG5, UCS4BE, bare_big5_to_ucs4be},
    {"BIG5-HKSCS2008@UTF-8", BIG5, UTF8, bare_big5_to_utf8},
};

// ---------------------------------------------------------------- the module

struct Module {
  void *handle = nullptr;  // null: the pair is not built
  void *(*open)() = nullptr;
  size_t (*iconv)(void *, char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
  size_t (*iconvstr)(char *, size_t *, char *, size_t *, int) = nullptr;
  void *(*open_attr)(int, void *) = nullptr;
  const CodePair *tab = nullptr;
};

template <typename T>
T sym(void *h, const std::string &path, const char *name) {
  void *p = dlsym(h, name);
  if (p == nullptr) {
    fprintf(stderr, "%s: no symbol %s\n", path.c_str(), name);
    exit(2);
  }
  T t;
  memcpy(&t, &p, sizeof p);
  return t;
}

// A module that is missing leaves its pair out (a tree that builds only some
// pairs); one that is there but does not load is a fault.
Module load_module(const std::string &path) {
  Module m;
  if (access(path.c_str(), F_OK) != 0) return m;
  // Local binding keeps the builds apart although they export the same names.
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) {
    fprintf(stderr, "dlopen %s: %s\n", path.c_str(), dlerror());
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

// ---------------------------------------------------------------- peers

struct Icu {
  UConverter *src = nullptr;
  UConverter *dst = nullptr;
  UChar pivot[1024];
  UChar *psrc = pivot, *ptgt = pivot;
  void open(const char *from, const char *to) {
    UErrorCode e = U_ZERO_ERROR;
    src = ucnv_open(from, &e);
    dst = ucnv_open(to, &e);
    if (U_FAILURE(e)) {
      fprintf(stderr, "ICU %s -> %s: %s\n", from, to, u_errorName(e));
      exit(2);
    }
    e = U_ZERO_ERROR;
    ucnv_setSubstChars(dst, "?", 1, &e);
  }
  void close() {
    ucnv_close(src);
    ucnv_close(dst);
  }
  // One conversion; reset and flush as the caller asks. Returns bytes written.
  size_t convert(const unsigned char *in, size_t n, unsigned char *out, size_t cap, bool reset, bool flush) {
    char *t = reinterpret_cast<char *>(out);
    const char *s = reinterpret_cast<const char *>(in);
    UErrorCode e = U_ZERO_ERROR;
    if (reset) psrc = ptgt = pivot;
    ucnv_convertEx(dst, src, &t, reinterpret_cast<char *>(out) + cap, &s, s + n, pivot, &psrc, &ptgt, pivot + 1024,
                   reset, flush, &e);
    if (U_FAILURE(e)) {
      fprintf(stderr, "ICU convert: %s\n", u_errorName(e));
      exit(2);
    }
    return static_cast<size_t>(t - reinterpret_cast<char *>(out));
  }
};

// The host converter, once through one call and once restarted after every
// UCS-4 character it cannot convert, writing the "?" itself.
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

iconv_t glibc_open(const char *to, const char *from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    fprintf(stderr, "iconv_open(\"%s\", \"%s\"): %s\n", to, from, strerror(errno));
    exit(2);
  }
  return cd;
}

// ---------------------------------------------------------------- harness

enum class Mode { Large, Small16, OneShot32 };
// SCALAR: the module's test build (the same objects and a seam) with the
// vector runs switched off, as on a processor without them.
enum Conv { MOD, SCALAR, GEN, GLIBC, GLIBC_TR, ICU, BARE, NCONV };
const char *conv_name[NCONV] = {"module",   "module, scalar forced", "generic", "glibc", "glibc //TRANSLIT", "ICU",
                                "bare loop"};

struct Input {
  Pair pair;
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

// Every converter of one pair.
struct PairRun {
  std::string mod_path, gen_path;
  Module mod, gen, scalar;  // scalar: null handle when there is no test build
  void *mod_cd = nullptr, *gen_cd = nullptr, *scalar_cd = nullptr;
  iconv_t glibc_cd = nullptr, glibc_tr_cd = nullptr;  // //TRANSLIT: the first pair only
  Icu icu;
  bool built() const { return mod.handle != nullptr && gen.handle != nullptr; }
};

struct Ctx {
  PairRun pairs[NPAIRS];
  const CodePair *tab = nullptr;  // the mapping table, from the first module found
  std::vector<unsigned char> out;
};

// Both hex replacements and both restores.
constexpr int HOSTILE_FLAGS = 0x200 | 0x1000 | 0x400 | 0x2000;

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
    m.iconvstr(const_cast<char *>(reinterpret_cast<const char *>(in + off)), &il, reinterpret_cast<char *>(o), &ol, 0);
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
    iconv_t cd = iconv_open(enc_glibc[BIG5], enc_glibc[UCS4BE]);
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
  ucnv_reset(icu.src);
  ucnv_reset(icu.dst);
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
    int32_t w = ucnv_convert(ICU_BIG5, enc_icu[UCS4BE], reinterpret_cast<char *>(o),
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

size_t bare_run(BareLoop bare, const unsigned char *in, size_t n, unsigned char *out, size_t chunk) {
  unsigned char *o = out;
  for (size_t off = 0; off < n; off += chunk) o += bare(in + off, std::min(chunk, n - off), o);
  return static_cast<size_t>(o - out);
}

// One full pass of converter c over the input; the bytes it wrote.
size_t run_once(Ctx &x, Input &in, int c) {
  PairRun &pr = x.pairs[in.pair];
  const BareLoop bare = PAIRS[in.pair].bare;
  const unsigned char *b = in.bytes.data();
  const size_t n = in.bytes.size();
  unsigned char *o = x.out.data();
  const size_t cap = x.out.size();
  const bool unm = in.pair == P_UCS4_BIG5 && in.name == "unmappable-1/20";
  switch (in.mode) {
    case Mode::Large:
      switch (c) {
        case MOD: return module_large(pr.mod, pr.mod_cd, b, n, o, cap);
        case SCALAR: return module_large(pr.scalar, pr.scalar_cd, b, n, o, cap);
        case GEN: return module_large(pr.gen, pr.gen_cd, b, n, o, cap);
        case GLIBC: return glibc_convert(pr.glibc_cd, b, n, o, cap, unm);
        case GLIBC_TR: return glibc_convert(pr.glibc_tr_cd, b, n, o, cap, false);
        case ICU: return pr.icu.convert(b, n, o, cap, true, true);
        case BARE: return bare_run(bare, b, n, o, n);
      }
      break;
    case Mode::Small16:  // UCS-4BE input only: 16 characters are 64 bytes
      switch (c) {
        case MOD: return module_small(pr.mod, pr.mod_cd, b, n, o, cap, 64);
        case SCALAR: return module_small(pr.scalar, pr.scalar_cd, b, n, o, cap, 64);
        case GEN: return module_small(pr.gen, pr.gen_cd, b, n, o, cap, 64);
        case GLIBC: return glibc_small(pr.glibc_cd, b, n, o, cap, 64);
        case ICU: return icu_small(pr.icu, b, n, o, cap, 64);
        case BARE: return bare_run(bare, b, n, o, 64);
      }
      break;
    case Mode::OneShot32:
      switch (c) {
        case MOD: return module_oneshot(pr.mod, b, n, o, cap, 128);
        case SCALAR: return module_oneshot(pr.scalar, b, n, o, cap, 128);
        case GEN: return module_oneshot(pr.gen, b, n, o, cap, 128);
        case GLIBC: return glibc_oneshot(b, n, o, cap, 128);
        case ICU: return icu_oneshot(b, n, o, cap, 128);
        case BARE: return bare_run(bare, b, n, o, 128);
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

void put_code_bytes(unsigned char *p, uint32_t code) {
  p[0] = static_cast<unsigned char>(code >> 8);
  p[1] = static_cast<unsigned char>(code);
}

// Characters a peer converts to what the module writes, alone, in both
// directions: code 0 stands for a character the encoding lacks.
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

bool glibc_decodes(iconv_t cd, uint32_t code, uint32_t cp) {
  unsigned char in[2], out[16];
  put_code_bytes(in, code);
  char *ip = reinterpret_cast<char *>(in), *op = reinterpret_cast<char *>(out);
  size_t il = 2, ol = sizeof out;
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const uint32_t be = __builtin_bswap32(cp);
  return ok && sizeof out - ol == 4 && memcmp(out, &be, 4) == 0;
}

bool icu_agrees(Icu &icu, uint32_t cp, uint32_t code) {
  unsigned char in[4], out[8];
  const uint32_t be = __builtin_bswap32(cp);
  memcpy(in, &be, 4);
  const size_t w = icu.convert(in, 4, out, sizeof out, true, true);
  if (code == 0) return w == 1 && out[0] == '?';
  return w == 2 && out[0] == (code >> 8) && out[1] == (code & 0xFF);
}

bool icu_decodes(Icu &icu, uint32_t code, uint32_t cp) {
  unsigned char in[2], out[16];
  put_code_bytes(in, code);
  const size_t w = icu.convert(in, 2, out, sizeof out, true, true);
  const uint32_t be = __builtin_bswap32(cp);
  return w == 4 && memcmp(out, &be, 4) == 0;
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
  const char *mod_dir = HK_BENCH_MODULE_DIR;
  const char *gen_dir = HK_BENCH_GENERIC_MODULE_DIR;
  const char *profile = nullptr;  // input to profile, or none
  const char *profile_pair = PAIRS[0].name;
  const char *profile_conv = "module";
  int profile_passes = 200;
  const char *only = nullptr;        // time this converter alone
  const char *write_text = nullptr;  // directory for the end-to-end files
  size_t text_mib = 100;
  bool plain_runs = false;  // the plain runs' rows alone
};

Options parse_options(int argc, char **argv) {
  Options o;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) o.quick = true;
    else if (strcmp(argv[i], "--plain-runs") == 0) o.plain_runs = true;
    else if (strcmp(argv[i], "--profile") == 0 && i + 1 < argc) o.profile = argv[++i];
    else if (strcmp(argv[i], "--pair") == 0 && i + 1 < argc) o.profile_pair = argv[++i];
    else if (strcmp(argv[i], "--conv") == 0 && i + 1 < argc) o.profile_conv = argv[++i];
    else if (strcmp(argv[i], "--passes") == 0 && i + 1 < argc) o.profile_passes = atoi(argv[++i]);
    else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) o.only = argv[++i];
    else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) o.rounds = atoi(argv[++i]);
    else if (strcmp(argv[i], "--write-text") == 0 && i + 1 < argc) {
      o.write_text = argv[++i];
      if (i + 1 < argc && argv[i + 1][0] != '-') o.text_mib = static_cast<size_t>(atol(argv[++i]));
    } else if (positional == 0) o.mod_dir = argv[i], ++positional;
    else o.gen_dir = argv[i], ++positional;
  }
  if (o.quick) {
    o.rounds = 3;
    o.sample_ns = 3e6;
  }
  return o;
}

// The pair's test build with the scalar form forced; left out where there is
// no test build.
void open_scalar(PairRun &pr, const char *name) {
  const std::string path = std::string(HK_BENCH_TEST_MODULE_DIR) + "/" + name + ".so";
  pr.scalar = load_module(path);
  if (pr.scalar.handle == nullptr) return;
  auto *set = reinterpret_cast<int (*)(int)>(dlsym(pr.scalar.handle, "hk_test_set_simd_form"));
  pr.scalar_cd = pr.scalar.open();
  if (set == nullptr || set(0) != 0 || pr.scalar_cd == reinterpret_cast<void *>(-1)) {
    fprintf(stderr, "%s: the scalar form cannot be forced, its row is left out\n", path.c_str());
    dlclose(pr.scalar.handle);
    pr.scalar = Module{};
  }
}

// The peers of every pair open whether or not its module is built: the
// character pools ask them about both directions.
void open_converters(Ctx &x, const Options &o) {
  for (int p = 0; p < NPAIRS; ++p) {
    PairRun &pr = x.pairs[p];
    const PairInfo &info = PAIRS[p];
    pr.mod_path = std::string(o.mod_dir) + "/" + info.name + ".so";
    pr.gen_path = std::string(o.gen_dir) + "/" + info.name + ".so";
    pr.mod = load_module(pr.mod_path);
    pr.gen = load_module(pr.gen_path);
    if (pr.built()) {
      pr.mod_cd = pr.mod.open();
      pr.gen_cd = pr.gen.open();
      if (pr.mod_cd == reinterpret_cast<void *>(-1) || pr.gen_cd == reinterpret_cast<void *>(-1)) {
        fprintf(stderr, "%s: open failed\n", info.name);
        exit(2);
      }
      if (x.tab == nullptr) x.tab = pr.mod.tab;
      open_scalar(pr, info.name);
    }
    pr.glibc_cd = glibc_open(enc_glibc[info.to], enc_glibc[info.from]);
    if (p == P_UCS4_BIG5) pr.glibc_tr_cd = glibc_open("BIG5-HKSCS//TRANSLIT", enc_glibc[info.from]);
    pr.icu.open(enc_icu[info.from], enc_icu[info.to]);
  }
  if (x.tab == nullptr) {
    fprintf(stderr, "no pair module found in %s and %s\n", o.mod_dir, o.gen_dir);
    exit(2);
  }
  build_bare_tables(x.tab);
}

void close_converters(Ctx &x) {
  for (PairRun &pr : x.pairs) {
    if (pr.built()) {
      pr.mod.close(pr.mod_cd);
      pr.gen.close(pr.gen_cd);
      if (pr.scalar.handle != nullptr) pr.scalar.close(pr.scalar_cd);
    }
    iconv_close(pr.glibc_cd);
    if (pr.glibc_tr_cd != nullptr) iconv_close(pr.glibc_tr_cd);
    pr.icu.close();
  }
}

// Frequent ideographs are numbered in Big5 order, which is their frequency order.
int big5_rank(uint32_t code) {
  const uint32_t trail = code & 0xFF;
  return static_cast<int>(((code >> 8) - 0xA4) * 157 + (trail < 0xA1 ? trail - 0x40 : trail - 0x62));
}

// A table row's code point into the pool its code belongs to.
void pool_row(Pools &p, uint32_t cp, uint32_t code) {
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
void pool_unmapped(Ctx &x, Pools &p) {
  PairRun &enc = x.pairs[P_UCS4_BIG5];
  auto lacked = [&](uint32_t cp) {
    return search(x.tab, TAB_LEN, cp) < 0 && glibc_agrees(enc.glibc_cd, cp, 0) && icu_agrees(enc.icu, cp, 0);
  };
  for (uint32_t cp = 0x4E00; cp <= 0x9FFF; ++cp)
    if (lacked(cp)) p.unmapped.add(cp, 1.0);
  for (uint32_t cp = 0xAC00; cp <= 0xD7A3; cp += 7)
    if (lacked(cp)) p.unmapped.add(cp, 0.2);
  for (uint32_t cp = 0x1F600; cp <= 0x1F64F; ++cp)
    if (lacked(cp)) p.unmapped.add(cp, 0.5);
}

// Pools from the mapping table: code points with one row whose code both
// peers give too, and decode back from, so every converter of every pair does
// the same work on the same text. `excluded` counts the rows left out.
Pools build_pools(Ctx &x, size_t &excluded) {
  const CodePair *tab = x.tab;
  PairRun &enc = x.pairs[P_UCS4_BIG5], &dec = x.pairs[P_BIG5_UCS4];
  Pools p;
  excluded = 0;
  for (int i = 0; i < TAB_LEN; ++i) {
    const uint32_t cp = tab[i].key, code = tab[i].value;
    const bool dup = (i > 0 && tab[i - 1].key == cp) || (i + 1 < TAB_LEN && tab[i + 1].key == cp);
    if (dup || !glibc_agrees(enc.glibc_cd, cp, code) || !icu_agrees(enc.icu, cp, code) ||
        !glibc_decodes(dec.glibc_cd, code, cp) || !icu_decodes(dec.icu, code, cp)) {
      ++excluded;
      continue;
    }
    pool_row(p, cp, code);
  }
  pool_unmapped(x, p);
  if (p.frequent.empty() || p.less.empty() || p.symbols.empty() || p.hkscs_bmp.empty() || p.hkscs_sip.empty() ||
      p.latin.empty() || p.unmapped.empty()) {
    fprintf(stderr, "empty character pool\n");
    exit(2);
  }
  return p;
}

// The text in a pair's input encoding; Big5 as the bare loop writes it,
// which the output check shows to be the module's.
std::vector<unsigned char> encode(Enc e, const Text &t) {
  if (e == UCS4BE) return to_ucs4be(t);
  if (e == UTF8) return to_utf8(t);
  const std::vector<unsigned char> u = to_ucs4be(t);
  std::vector<unsigned char> b(t.size() * 2 + 4);
  b.resize(bare_ucs4be_to_big5(u.data(), u.size(), b.data()));
  return b;
}

constexpr long ONESHOT_CHARS = 32L * 2048;

std::vector<Input> make_inputs(const Ctx &x, const Pools &p, const Options &o) {
  const size_t big_chars = (o.profile != nullptr ? 1 : o.quick ? 16 : 64) * MB / 4;
  std::vector<Input> inputs;
  auto add = [&](Pair pair, const char *name, const char *what, Mode mode, const Text &t,
                 std::initializer_list<int> convs) {
    if (!x.pairs[pair].built()) return;
    Input in;
    in.pair = pair;
    in.name = name;
    in.what = what;
    in.mode = mode;
    in.bytes = encode(PAIRS[pair].from, t);
    in.nchars = t.size();
    for (int c = 0; c < NCONV; ++c) {
      in.convs[c] = false;
      in.iters[c] = 1;
    }
    for (int c : convs)
      in.convs[c] = (o.only == nullptr || strcmp(conv_name[c], o.only) == 0) &&
                    (c != SCALAR || x.pairs[pair].scalar.handle != nullptr);
    inputs.push_back(std::move(in));
  };
  const std::initializer_list<int> all = {MOD, SCALAR, GEN, GLIBC, ICU, BARE};
  const Text cjk = make_cjk(p, big_chars, 1);
  const Text cjk1(cjk.begin(), cjk.begin() + static_cast<long>(MB / 4));
  const Text ascii = make_ascii(p, MB / 4, 2);
  const Text composite = make_composite(p, MB / 4, 3);
  add(P_UCS4_BIG5, "cjk-mix", "CJK-heavy mix, 1 MiB input, one call", Mode::Large, cjk1, all);
  add(P_UCS4_BIG5, "ascii-tech", "ASCII-heavy technical text, 1 MiB, one call", Mode::Large, ascii, all);
  add(P_UCS4_BIG5, "composites", "text with the composite sequences, 1 MiB", Mode::Large, composite, all);
  add(P_UCS4_BIG5, "unmappable-1/20", "CJK mix, 1 in 20 unmappable, default policy", Mode::Large,
      make_unmappable(p, MB / 4, 4), {MOD, GEN, GLIBC, GLIBC_TR, ICU, BARE});
  add(P_UCS4_BIG5, "small-16", "CJK mix in calls of 16 characters", Mode::Small16, cjk1, all);
  add(P_UCS4_BIG5, "oneshot-32", "open+convert+close per 32 characters", Mode::OneShot32,
      Text(cjk.begin(), cjk.begin() + ONESHOT_CHARS), all);
  add(P_UCS4_BIG5, o.quick ? "cjk-mix-16M" : "cjk-mix-64M", "the CJK mix, 64 MiB input, one call", Mode::Large, cjk,
      all);
  for (Pair pair : {P_UTF8_BIG5, P_BIG5_UCS4, P_BIG5_UTF8}) {
    add(pair, "cjk-mix", "the same characters as UCS-4BE's cjk-mix, one call", Mode::Large, cjk1, all);
    add(pair, "ascii-tech", "the same characters as UCS-4BE's ascii-tech, one call", Mode::Large, ascii, all);
    add(pair, "composites", "the same characters as UCS-4BE's composites, one call", Mode::Large, composite, all);
  }
  return inputs;
}

// For a profiler: one converter on one input, nothing else.
int run_profile(Ctx &x, std::vector<Input> &inputs, const Options &o) {
  int c = 0;
  while (c < NCONV && strcmp(conv_name[c], o.profile_conv) != 0) ++c;
  for (Input &in : inputs)
    if (in.name == o.profile && strcmp(PAIRS[in.pair].name, o.profile_pair) == 0 && c < NCONV && in.convs[c]) {
      for (int i = 0; i < o.profile_passes; ++i) run_once(x, in, c);
      printf("%d passes of %s over %s of %s\n", o.profile_passes, conv_name[c], o.profile, o.profile_pair);
      return 0;
    }
  fprintf(stderr, "no input %s of %s for %s\n", o.profile, o.profile_pair, o.profile_conv);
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
      char buf[320];
      snprintf(buf, sizeof buf, "%s on %s of %s: output differs from the module's (%zu vs %zu bytes, %zu differing)",
               conv_name[c], in.name.c_str(), PAIRS[in.pair].name, w, ref, diff);
      in.note[c] = "output differs";
      notes.push_back(buf);
      if (c == GEN || c == SCALAR || c == BARE) {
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

void print_header(const Ctx &x, const Options &o, size_t excluded) {
  printf("Pair modules: characters per second, median of %d interleaved rounds\n", o.rounds);
  printf("CPU: %s, %ld online, pinned to one; build type: %s; ICU %s\n", cpu_model().c_str(),
         sysconf(_SC_NPROCESSORS_ONLN), HK_BENCH_BUILD_TYPE, U_ICU_VERSION);
  printf("modules: %s\ngeneric builds: %s\n", o.mod_dir, o.gen_dir);
  for (int p = 0; p < NPAIRS; ++p)
    if (!x.pairs[p].built()) printf("%s: not built, left out\n", PAIRS[p].name);
  printf("pools: %zu table rows left out (several rows, or a peer converts them otherwise)\n", excluded);
}

void print_table(Pair pair, const std::vector<Input> &inputs, const std::vector<Row> &med) {
  const PairInfo &info = PAIRS[pair];
  printf("\n%s -> %s (%s.so; glibc iconv_open(\"%s\", \"%s\"); ICU ucnv_convertEx %s -> %s)\n\n", enc_title[info.from],
         enc_title[info.to], info.name, enc_glibc[info.to], enc_glibc[info.from], enc_icu[info.from], enc_icu[info.to]);
  printf("| input | converter | Mchar/s | ns/char | ns/call | vs glibc | vs ICU | vs bare loop |\n");
  printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Input &in = inputs[i];
    if (in.pair != pair) continue;
    const double glibc = glibc_best(in, med[i]);
    const size_t per_call = in.mode == Mode::Small16 ? 16 : in.mode == Mode::OneShot32 ? 32 : 0;
    for (int c : {MOD, SCALAR, GEN, GLIBC, GLIBC_TR, ICU, BARE}) {
      if (!in.convs[c]) continue;
      const double ns = med[i].m[c];
      char call[32] = "";
      if (per_call) snprintf(call, sizeof call, "%.0f", ns * static_cast<double>(per_call));
      char rg[32] = "", ri[32] = "", rb[32] = "";
      if (c == MOD || c == SCALAR || c == GEN) {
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
}

void print_tables(const std::vector<Input> &inputs, const std::vector<Row> &med,
                  const std::vector<std::string> &notes) {
  for (int p = 0; p < NPAIRS; ++p)
    for (const Input &in : inputs)
      if (in.pair == p) {
        print_table(static_cast<Pair>(p), inputs, med);
        break;
      }
  printf("\n");
  for (const Input &in : inputs)
    if (in.pair == P_UCS4_BIG5) printf("%s: %s, %zu characters\n", in.name.c_str(), in.what.c_str(), in.nchars);
  for (const Input &in : inputs)
    if (in.pair != P_UCS4_BIG5)
      printf("%s %s: %zu bytes for %zu characters\n", enc_title[PAIRS[in.pair].from], in.name.c_str(), in.bytes.size(),
             in.nchars);
  for (const std::string &n : notes) printf("note: %s\n", n.c_str());
}

// Prints one target line; counts the misses.
struct Targets {
  int missed = 0;
  void check(const std::string &what, double value, double want, bool at_most) {
    const bool ok = at_most ? value <= want : value >= want;
    missed += !ok;
    printf("%-4s %-64s %.2f (%s %.2f)\n", ok ? "met" : "MISS", what.c_str(), value, at_most ? "<=" : ">=", want);
  }
};

size_t input_index(const std::vector<Input> &inputs, Pair pair, const char *name) {
  for (size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i].pair == pair && inputs[i].name == name) return i;
  return inputs.size();
}

// Each pair on the two large-buffer texts against the peers and its bare loop.
void check_pair_targets(const std::vector<Input> &inputs, const std::vector<Row> &med, Targets &t) {
  for (int p = 0; p < NPAIRS; ++p)
    for (const char *name : {"cjk-mix", "ascii-tech"}) {
      const size_t i = input_index(inputs, static_cast<Pair>(p), name);
      if (i == inputs.size()) continue;
      const std::string what = std::string(PAIRS[p].name) + " " + name;
      const double m = med[i].m[MOD];
      t.check(what + ": x glibc", glibc_best(inputs[i], med[i]) / m, 3.0, false);
      t.check(what + ": x ICU", med[i].m[ICU] / m, 2.0, false);
      t.check(what + ": share of the bare loop", med[i].m[BARE] / m, 0.7, false);
      // Without the vector runs the module is the scalar run it was before them.
      if (inputs[i].convs[SCALAR])
        t.check(what + ": scalar forced, share of the bare loop", med[i].m[BARE] / med[i].m[SCALAR], 0.7, false);
    }
}

// The first pair's policies, small calls, one-shot call and a large input.
void check_ucs4_targets(const std::vector<Input> &inputs, const std::vector<Row> &med, Targets &t) {
  const size_t u = input_index(inputs, P_UCS4_BIG5, "unmappable-1/20");
  if (u == inputs.size()) return;
  if (inputs[u].convs[GLIBC_TR])
    t.check("unmappable-1/20: x glibc //TRANSLIT (same bytes)", med[u].m[GLIBC_TR] / med[u].m[MOD], 10.0, false);
  t.check("unmappable-1/20: x glibc restarted after each EILSEQ", med[u].m[GLIBC] / med[u].m[MOD], 10.0, false);
  const size_t s = input_index(inputs, P_UCS4_BIG5, "small-16");
  t.check("small-16: x glibc", glibc_best(inputs[s], med[s]) / med[s].m[MOD], 1.0, false);
  const size_t o = input_index(inputs, P_UCS4_BIG5, "oneshot-32");
  t.check("oneshot-32: x glibc open+convert+close", glibc_best(inputs[o], med[o]) / med[o].m[MOD], 1.0, false);
  const size_t c = input_index(inputs, P_UCS4_BIG5, "cjk-mix");
  size_t b = input_index(inputs, P_UCS4_BIG5, "cjk-mix-64M");
  if (b == inputs.size()) b = input_index(inputs, P_UCS4_BIG5, "cjk-mix-16M");
  t.check("cost per character, 64 MiB over 1 MiB", med[b].m[MOD] / med[c].m[MOD], 1.10, true);
}

// Hostile input under both hex replacements and both restores: the median
// cost per unit (a character of `unit` bytes) of the first small_bytes and of
// all of `in`, small runs sixteen times as often.
struct HostileCost {
  double small, large;
};
HostileCost hostile_cost(PairRun &pr, const std::vector<unsigned char> &in, size_t small_bytes, size_t unit) {
  std::vector<unsigned char> out(in.size() / unit * 24 + 64);
  auto run = [&](size_t nbytes) {
    void *cd = pr.mod.open_attr(HOSTILE_FLAGS, nullptr);
    const double t0 = now_ns();
    module_large(pr.mod, cd, in.data(), nbytes, out.data(), out.size());
    const double dt = now_ns() - t0;
    pr.mod.close(cd);
    return dt / (static_cast<double>(nbytes) / static_cast<double>(unit));
  };
  std::vector<double> small, large;
  for (int r = 0; r < 5; ++r) {
    for (int k = 0; k < 16; ++k) small.push_back(run(small_bytes));
    large.push_back(run(in.size()));
  }
  return {median(small), median(large)};
}

// Hostile input: every kind of trouble, under every replacement and both
// restore flags, at 1 MiB and 64 MiB; the cost per character must stay flat.
void run_hostile(Ctx &x, const Options &o, Targets &t) {
  PairRun &pr = x.pairs[P_UCS4_BIG5];
  if (!pr.built()) return;
  std::mt19937 rng(7);
  static const uint32_t pieces[][8] = {{0xD800},
                                       {0xFFFE},
                                       {0xDFFF},
                                       {0xFEFF},
                                       {0x0E01},
                                       {0x20AC},
                                       {0xCA},
                                       {0xEA},
                                       {0x304},
                                       {0x30C},
                                       {'I', 'L', '-', '-', '4'},
                                       {'N', 'I', '-', '-'},
                                       {'I', 'L', '-', '-', '4', '1'},
                                       {'N', 'I', '-', '-', 'G'},
                                       {0xCA, 0xFEFF, 0x304},
                                       {0x4E00},
                                       {'A'},
                                       {0x20021}};
  Text hostile;
  const size_t hostile_chars = (o.quick ? 16 : 64) * MB / 4;
  while (hostile.size() < hostile_chars) {
    const uint32_t *pc = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    for (int k = 0; k < 8 && pc[k] != 0 && hostile.size() < hostile_chars; ++k) hostile.push_back(pc[k]);
  }
  std::vector<unsigned char> big = to_ucs4be(hostile);
  const size_t small_bytes = MB;
  const HostileCost c = hostile_cost(pr, big, small_bytes, 4);
  const double m1 = c.small, m64 = c.large;
  printf(
      "\nhostile mix (illegal values, marks, unmappable characters, broken hex strings and composite\n"
      "prefixes; flags 0x%04X), module: 1 MiB %.1f Mchar/s, %zu MiB %.1f Mchar/s\n",
      HOSTILE_FLAGS, 1e3 / m1, big.size() / MB, 1e3 / m64);
  // Hex replacements write about six bytes per input byte: at 64 MiB the
  // output streams through memory, at 1 MiB it stays in cache. A cost that
  // grew with the input would show as a factor near 64, not a fraction.
  t.check("hostile mix: no quadratic slowdown, 64 MiB over 1 MiB", m64 / m1, 2.0, true);
}

// Hostile bytes for the pairs that read UTF-8 or Big5: every kind of illegal
// sequence, cut characters, broken hex strings and composite prefixes among
// ordinary ones, under both hex replacements and both restores, at 256 KiB and
// 16 MiB; the cost per input byte must stay flat.
void run_hostile_bytes(Ctx &x, Pair pair, const Options &o, Targets &t) {
  PairRun &pr = x.pairs[pair];
  if (!pr.built()) return;
  static const char *const utf8_pieces[] = {
      "\x80",     "\xFF",     "\xC0\x80",         "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
      "\xE4\xB8", "\xC3\x8A", "\xC3\x8A\xCC\x84", "\xCC\x8C",     "\xEF\xBB\xBF",     "\xE2\x82\xAC",
      "IL--4",    "NI--",     "IL--41",           "NI--G",        "\xE4\xB8\x80",     "A"};
  static const char *const big5_pieces[] = {"\x80",     "\xFF",     "\xA4\x7F", "\xA4\xA0", "\xA4",     "\xC8\x40",
                                            "\x88\x62", "\x88\x66", "IL--4",    "NI--",     "IL--41",   "NI--G",
                                            "\xA4\x40", "A",        "\x87\x40", "\xFE\xFE", "\x81\x40", "\xF9\xFE"};
  const bool utf8 = PAIRS[pair].from == UTF8;
  const char *const *pieces = utf8 ? utf8_pieces : big5_pieces;
  const size_t npieces = utf8 ? sizeof utf8_pieces / sizeof *utf8_pieces : sizeof big5_pieces / sizeof *big5_pieces;
  std::mt19937 rng(11);
  std::vector<unsigned char> big;
  const size_t big_bytes = (o.quick ? 4 : 16) * MB, small_bytes = big_bytes / 64;
  while (big.size() < big_bytes) {
    const char *pc = pieces[rng() % npieces];
    big.insert(big.end(), pc, pc + strlen(pc));
  }
  big.resize(big_bytes);
  const HostileCost c = hostile_cost(pr, big, small_bytes, 1);
  const double ms = c.small, ml = c.large;
  printf("hostile bytes, %s: %zu KiB %.1f MB/s, %zu MiB %.1f MB/s\n", PAIRS[pair].name, small_bytes >> 10, 1e3 / ms,
         big.size() / MB, 1e3 / ml);
  t.check(std::string(PAIRS[pair].name) + " hostile bytes: 64 times the input over 1", ml / ms, 2.0, true);
}

// The end-to-end files: the CJK mix as UTF-8 until it holds `mib` MiB, and
// its Big5 encoding.
int write_text(const Pools &p, const Options &o) {
  const std::string dir = o.write_text;
  FILE *u = fopen((dir + "/text.utf8").c_str(), "wb");
  FILE *b = fopen((dir + "/text.big5").c_str(), "wb");
  if (u == nullptr || b == nullptr) {
    fprintf(stderr, "%s: cannot write the text files\n", dir.c_str());
    return 2;
  }
  size_t written = 0, chars = 0;
  for (uint64_t seed = 100; written < o.text_mib * MB; ++seed) {
    const Text t = make_cjk(p, MB, seed);
    const std::vector<unsigned char> utf8 = to_utf8(t), big5 = encode(BIG5, t);
    fwrite(utf8.data(), 1, utf8.size(), u);
    fwrite(big5.data(), 1, big5.size(), b);
    written += utf8.size();
    chars += t.size();
  }
  const bool ok = fclose(u) == 0 && fclose(b) == 0;
  printf("%s/text.utf8: %zu bytes, %zu characters, and its Big5 encoding text.big5\n", dir.c_str(), written, chars);
  return ok ? 0 : 2;
}

// The plain runs alone on the generated mixes, real text and a hostile mix
// in which every eighth character is one the runs leave (a composite letter,
// a character without a code).
void run_plain_run_rows(const Pools &p, const Options &o) {
  const size_t n = (o.quick ? 1 : 4) * MB / 4;
  Text hostile = make_cjk(p, n, 5);
  for (size_t i = 0; i < hostile.size(); i += 8) hostile[i] = i % 16 ? 0xCA : 0x0E01;
  const std::string corpus = std::string(HK_BENCH_SOURCE_DIR) + "/tests/glyphfold/corpus/";
  run_plain_runs({{"cjk-mix", make_cjk(p, n, 1)},
                  {"ascii-tech", make_ascii(p, n, 2)},
                  {"zh_TW documentation", read_corpus_text((corpus + "zh_TW-doc.txt").c_str(), n)},
                  {"zh_TW/zh_HK messages", read_corpus_text((corpus + "zh_TW-zh_HK-msg.txt").c_str(), n)},
                  {"hostile 1/8", hostile}},
                 o.quick ? 3 : 7);
}

}  // namespace

int main(int argc, char **argv) {
  const Options o = parse_options(argc, argv);
  pin_to_one_cpu();

  Ctx x;
  open_converters(x, o);
  size_t excluded = 0;
  const Pools pools = build_pools(x, excluded);
  if (o.write_text != nullptr) return write_text(pools, o);
  if (o.plain_runs) {
    run_plain_run_rows(pools, o);
    return 0;
  }
  std::vector<Input> inputs = make_inputs(x, pools, o);
  size_t max_out = 0;
  for (const Input &in : inputs) max_out = std::max(max_out, in.nchars * 4 + 64);
  x.out.assign(max_out, 0);
  if (o.profile != nullptr) return run_profile(x, inputs, o);

  std::vector<std::string> notes;
  if (!check_outputs(x, inputs, notes)) return 1;
  calibrate(x, inputs, o.sample_ns);
  const double elapsed = run_rounds(x, inputs, o.rounds);

  print_header(x, o, excluded);
  const std::vector<Row> med = medians(inputs);
  print_tables(inputs, med, notes);
  Targets t;
  printf("\ntargets (module, same run):\n");
  check_pair_targets(inputs, med, t);
  check_ucs4_targets(inputs, med, t);
  if (o.only == nullptr || strcmp(o.only, "module") == 0) {
    run_hostile(x, o, t);
    printf("\n");
    for (Pair pair : {P_UTF8_BIG5, P_BIG5_UCS4, P_BIG5_UTF8}) run_hostile_bytes(x, pair, o, t);
  }
  if (o.only == nullptr) run_plain_run_rows(pools, o);
  printf("%d target(s) missed; timed part took %.1f s\n", t.missed, elapsed);
  close_converters(x);
  return 0;
}
