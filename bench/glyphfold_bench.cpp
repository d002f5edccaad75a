// The transliteration library: time per lookup, and what transliteration
// costs a conversion of text with one character in twenty that Big5-HKSCS-2008
// lacks (against the same text with the default "?"). Release builds only.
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

struct Loaded {
  TranslitFn translit = nullptr;
  void *(*open_attr)(int, void *) = nullptr;
  size_t (*iconv)(void *, char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
};

const Loaded &loaded() {
  static Loaded l = [] {
    Loaded x;
    void *lib = dlopen(HK_BENCH_GLYPHFOLD, RTLD_NOW);
    void *mod = dlopen(HK_BENCH_TEST_MODULE, RTLD_NOW);
    if (!lib || !mod) {
      fprintf(stderr, "glyphfold_bench: %s\n", dlerror());
      exit(2);
    }
    x.translit = reinterpret_cast<TranslitFn>(dlsym(lib, "transliterate"));
    x.open_attr = reinterpret_cast<decltype(x.open_attr)>(dlsym(mod, "_icv_open_attr"));
    x.iconv = reinterpret_cast<decltype(x.iconv)>(dlsym(mod, "_icv_iconv"));
    x.close = reinterpret_cast<decltype(x.close)>(dlsym(mod, "_icv_close"));
    reinterpret_cast<void (*)(const char *)>(dlsym(mod, "hk_test_set_translit_path"))(HK_BENCH_GLYPHFOLD);
    return x;
  }();
  return l;
}

// Characters the encoding lacks, as they come in real text: Simplified Han,
// spaces and punctuation, Latin letters, and some that have no entry.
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

// 1 MiB of UCS-4BE text, one character in twenty without a code.
std::string mixed_text() {
  std::string s;
  for (size_t i = 0; s.size() < (1u << 20); ++i) {
    const uint32_t cp = i % 20 == 19 ? kLacking[(i / 20) % std::size(kLacking)] : kPresent[i % std::size(kPresent)];
    s += {static_cast<char>(cp >> 24), static_cast<char>(cp >> 16), static_cast<char>(cp >> 8), static_cast<char>(cp)};
  }
  return s;
}

void BM_Convert(benchmark::State &state) {
  const Loaded &l = loaded();
  static const std::string text = mixed_text();
  std::string in = text;
  std::vector<char> out(text.size() * 2);
  void *cd = l.open_attr(state.range(0) ? kTransliterate : 0, nullptr);
  for (auto _ : state) {
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    benchmark::DoNotOptimize(l.iconv(cd, &ip, &il, &op, &ol));
    l.iconv(cd, nullptr, nullptr, &op, &ol);
  }
  l.close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) ? "transliterate" : "default ?");
}
BENCHMARK(BM_Convert)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
