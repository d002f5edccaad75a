// The transliteration library: time per lookup, and what transliteration
// costs a conversion of text with one character in twenty that Big5-HKSCS-2008
// lacks (against the same text with the default "?"), from UCS-4BE and from
// UTF-8. Release builds only.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using TranslitFn = int (*)(uint32_t *, size_t *, const uint32_t *, size_t);
constexpr int kTransliterate = 0x4000;

struct Module {
  void *(*open_attr)(int, void *) = nullptr;
  size_t (*iconv)(void *, char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
};

struct Loaded {
  TranslitFn translit = nullptr;
  Module from[2];  // UCS-4BE, UTF-8
};

void *open_or_exit(const std::string &path) {
  void *h = dlopen(path.c_str(), RTLD_NOW);
  if (!h) {
    fprintf(stderr, "glyphfold_bench: %s\n", dlerror());
    exit(2);
  }
  return h;
}

const Loaded &loaded() {
  static Loaded l = [] {
    Loaded x;
    x.translit = reinterpret_cast<TranslitFn>(dlsym(open_or_exit(HK_BENCH_GLYPHFOLD), "transliterate"));
    // The UTF-8 pair is built beside the UCS-4BE one.
    const std::string ucs4 = HK_BENCH_TEST_MODULE;
    const std::string paths[2] = {ucs4, ucs4.substr(0, ucs4.rfind('/') + 1) + "UTF-8@BIG5-HKSCS2008.so"};
    for (int i = 0; i < 2; ++i) {
      void *mod = open_or_exit(paths[i]);
      x.from[i].open_attr = reinterpret_cast<decltype(Module::open_attr)>(dlsym(mod, "_icv_open_attr"));
      x.from[i].iconv = reinterpret_cast<decltype(Module::iconv)>(dlsym(mod, "_icv_iconv"));
      x.from[i].close = reinterpret_cast<decltype(Module::close)>(dlsym(mod, "_icv_close"));
      reinterpret_cast<void (*)(const char *)>(dlsym(mod, "hk_test_set_translit_path"))(HK_BENCH_GLYPHFOLD);
    }
    return x;
  }();
  return l;
}

// Characters the encoding lacks, as they come in real text: Simplified Han,
// spaces and punctuation, Latin letters, and some that have no entry (all of
// them, and those below, in the BMP, which mixed_text relies on).
const uint32_t kLacking[] = {0x6570, 0x8FD9, 0x4E3A, 0x65F6, 0x9009, 0x00A0, 0x202F, 0x00E7, 0x00DF, 0x00BE,
                             0x2215, 0x25B8, 0xF997, 0x7232, 0x200B, 0x2020, 0x05D0, 0xE000, 0x8BA4, 0x8F6F};
// Characters it has (the library is never asked about them in a conversion).
const uint32_t kPresent[] = {0x4E00, 0x4E2D, 0x6587, 0x5B57, 0x8CC7, 0x6599, 0x5EAB, 0x0041, 0x3002, 0xFF0C};

void BM_Lookup(benchmark::State &state) {
  const TranslitFn f = loaded().translit;
  uint32_t result[8];
  size_t len;
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t cp = kLacking[i];
    i = i + 1 == std::size(kLacking) ? 0 : i + 1;
    benchmark::DoNotOptimize(f(result, &len, &cp, 4));
    benchmark::DoNotOptimize(result[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup);

// 1 MiB of UCS-4BE text, one character in twenty without a code; or the same
// characters in UTF-8.
std::string mixed_text(bool utf8) {
  std::string s;
  for (size_t i = 0; i < (1u << 18); ++i) {
    const uint32_t cp = i % 20 == 19 ? kLacking[(i / 20) % std::size(kLacking)] : kPresent[i % std::size(kPresent)];
    if (!utf8)
      s +=
          {static_cast<char>(cp >> 24), static_cast<char>(cp >> 16), static_cast<char>(cp >> 8), static_cast<char>(cp)};
    else if (cp < 0x80) s += static_cast<char>(cp);
    else if (cp < 0x800) s += {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
    else
      s += {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
  }
  return s;
}

// Arguments: transliterate (0: the default "?"), and the from-side (0: UCS-4BE, 1: UTF-8).
void BM_Convert(benchmark::State &state) {
  const Module &m = loaded().from[state.range(1)];
  static const std::string texts[2] = {mixed_text(false), mixed_text(true)};
  const std::string &text = texts[state.range(1)];
  std::string in = text;
  std::vector<char> out(text.size() * 2);
  void *cd = m.open_attr(state.range(0) ? kTransliterate : 0, nullptr);
  for (auto _ : state) {
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    benchmark::DoNotOptimize(m.iconv(cd, &ip, &il, &op, &ol));
    m.iconv(cd, nullptr, nullptr, &op, &ol);
  }
  m.close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(std::string(state.range(1) ? "UTF-8, " : "UCS-4BE, ") +
                 (state.range(0) ? "transliterate" : "default ?"));
}
BENCHMARK(BM_Convert)->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
