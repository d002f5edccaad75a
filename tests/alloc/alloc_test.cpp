// Conversion calls allocate nothing. The test program defines the allocator
// entry points; the module, loaded with dlopen, binds its calls to them, so
// every allocation made while a conversion call runs is counted.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"

extern "C" {
void *__libc_malloc(size_t n) noexcept;
void *__libc_calloc(size_t n, size_t size) noexcept;
void *__libc_realloc(void *p, size_t n) noexcept;
void *__libc_memalign(size_t align, size_t n) noexcept;
void __libc_free(void *p) noexcept;
}

namespace {

thread_local bool t_counting = false;
thread_local long t_allocs = 0;
thread_local long t_frees = 0;

inline void count_alloc() {
  if (t_counting) ++t_allocs;
}

}  // namespace

extern "C" void *malloc(size_t n) noexcept {
  count_alloc();
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) noexcept {
  count_alloc();
  return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) noexcept {
  count_alloc();
  return __libc_realloc(p, n);
}
extern "C" void *aligned_alloc(size_t align, size_t n) noexcept {
  count_alloc();
  return __libc_memalign(align, n);
}
extern "C" int posix_memalign(void **out, size_t align, size_t n) noexcept {
  count_alloc();
  void *p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
extern "C" void free(void *p) noexcept {
  if (t_counting && p != nullptr) ++t_frees;
  __libc_free(p);
}

namespace {

/* Counts allocations and frees for its lifetime. */
struct Counting {
  Counting() {
    t_allocs = 0;
    t_frees = 0;
    t_counting = true;
  }
  ~Counting() { t_counting = false; }
  long allocs() const { return t_allocs; }
  long frees() const { return t_frees; }
};

struct Module {
  std::string name;
  void *(*open_attr)(int, void *) = nullptr;
  size_t (*iconv)(void *, char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
  size_t (*iconvstr)(char *, size_t *, char *, size_t *, int) = nullptr;
  const code_pair *tab = nullptr;
};

template <class F>
void sym(void *h, const char *name, F &out) {
  void *p = dlsym(h, name);
  memcpy(&out, &p, sizeof out);
}

const Module &load(const char *path, const char *name) {
  static std::vector<Module *> loaded;
  for (Module *m : loaded)
    if (m->name == name) return *m;
  auto *m = new Module;
  m->name = name;
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
  } else {
    sym(h, "_icv_open_attr", m->open_attr);
    sym(h, "_icv_iconv", m->iconv);
    sym(h, "_icv_close", m->close);
    sym(h, "_icv_iconvstr", m->iconvstr);
    sym(h, "unicode_big5hk2008_tab", m->tab);
    // The test builds take the transliteration library from a path the test gives.
    void (*set_path)(const char *) = nullptr;
    sym(h, "hk_test_set_translit_path", set_path);
    if (set_path != nullptr) set_path(HK_ALLOC_TRANSLIT_PATH);
    // The first open looks the library up once for the process; later opens
    // allocate only their own state.
    if (m->open_attr != nullptr && m->close != nullptr) {
      void *cd = m->open_attr(0, nullptr);
      if (cd != reinterpret_cast<void *>(-1)) m->close(cd);
    }
  }
  loaded.push_back(m);
  return *m;
}

std::vector<unsigned char> ucs4be(const std::vector<uint32_t> &cps, size_t tail = 0) {
  std::vector<unsigned char> b;
  for (uint32_t cp : cps)
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(cp >> s));
  b.insert(b.end(), tail, 0);
  return b;
}

constexpr size_t FAIL = static_cast<size_t>(-1);

struct Call {
  enum Kind { Convert, Flush, Reset } kind;
  std::vector<uint32_t> cps;  // input of a Convert
  size_t room;                // output bytes offered
  size_t want;                // result
  int want_errno = 0;         // when the result is FAIL
  size_t tail = 0;            // bytes of an incomplete last character
};

struct Case {
  const char *name;
  int flags;
  std::vector<Call> calls;
};

Call conv(std::vector<uint32_t> cps, size_t want = 0, size_t room = 256, int e = 0, size_t tail = 0) {
  return {Call::Convert, std::move(cps), room, want, e, tail};
}
Call flush(size_t room, size_t want = 0, int e = 0) { return {Call::Flush, {}, room, want, e}; }
Call reset() { return {Call::Reset, {}, 0, 0, 0}; }

const std::vector<uint32_t> ILLEGALS = {0xD800, 'B', 0xFFFE, 0x80000000, 'C'};

const std::vector<Case> &cases() {
  static const std::vector<Case> c = {
      {"plain", 0, {conv({'H', 'i', ' ', 0x4E00, 0x3000, 0x20021, 0xFFFD, 0x2550, 0xFF01, 0x1EBE})}},
      {"bom_and_nul", 0, {conv({0xFEFF, 0, 'a', 0xFEFF})}},
      {"composites", 0, {conv({0xCA, 0x304, 0xEA, 0x30C, 0xCA, 'A', 0x304, 0x30C, 0xCA, 0x30C}, 8)}},
      {"composite_held_then_flushed",
       0,
       {conv({'A', 0xEA}), conv({0x304}), conv({0xCA}), flush(1, FAIL, E2BIG), flush(16), conv({0xEA}), reset()}},
      {"composite_held_then_broken", 0, {conv({0xCA}), conv({'B', 0xEA}), conv({0x20AC}, 4), flush(16)}},
      {"composite_output_full", 0, {conv({'x', 0xCA, 0x304}, FAIL, 2, E2BIG), conv({0xCA}), conv({0x30C}, FAIL, 1, E2BIG)}},
      {"non_identical_default", 0, {conv({0x20AC, 0x4E00, 0x1F600, 0x0E01}, 12)}},
      {"non_identical_discard", NON_ID_DISCARD, {conv({0x0E01, 'a', 0x20AC}, 8)}},
      {"non_identical_hex", NON_ID_REPLACE_HEX, {conv({0x0E01, 'a'}, 4), conv({0x0E01}, FAIL, 10, E2BIG)}},
      {"non_identical_transliterate", NON_ID_TRANSLITERATE, {conv({0x0E01, 0x20AC, 0x1F600}, 12)}},
      {"illegal_no_policy", 0, {conv({'A', 0xD800}, FAIL, 256, EILSEQ), conv({0x80000000}, FAIL, 256, EILSEQ)}},
      {"illegal_discard", ILLEGAL_DISCARD, {conv(ILLEGALS)}},
      {"illegal_replace_chars", ILLEGAL_REPLACE_CHARS, {conv(ILLEGALS)}},
      {"illegal_replace_hex", ILLEGAL_REPLACE_HEX, {conv(ILLEGALS), conv({0xD800}, FAIL, 5, E2BIG)}},
      {"illegal_after_held_composite", ILLEGAL_REPLACE_HEX, {conv({0xEA}), conv({0xD800, 'x'})}},
      {"incomplete_character", 0, {conv({'A'}, FAIL, 256, EINVAL, 2)}},
      {"output_full", 0, {conv({0x4E00, 0x4E01}, FAIL, 3, E2BIG), conv({0x4E00}, FAIL, 0, E2BIG)}},
      {"restore_illegal_hex", ILLEGAL_RESTORE_HEX, {conv({'I', 'L', '-', '-', '4', '1', 'x', 0xCA, 0x304})}},
      {"restore_split_across_calls",
       NON_ID_RESTORE_HEX,
       {conv({'N', 'I', '-', '-', '4'}), conv({'2', 'z'}), conv({'N', 'I', '-', 'x'}), conv({'N', 'I'}),
        flush(16)}},
      {"restore_output_full", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX,
       {conv({'I', 'L', '-', '-', '4'}), conv({'1'}, FAIL, 0, E2BIG), conv({'1'}), conv({'N', 'I', '-'}),
        flush(1, FAIL, E2BIG), flush(16)}},
      {"flush_empty_and_reset", 0, {flush(16), reset(), conv({0xCA}), reset(), flush(0)}},
  };
  return c;
}

struct Variant {
  const char *name;
  const char *path;
};

class AllocTest : public ::testing::TestWithParam<Variant> {
 protected:
  const Module &m() { return load(GetParam().path, GetParam().name); }
};

// Runs the calls of a case on one open conversion; every call must allocate nothing.
void run_case(const Module &m, const Case &c) {
  void *cd = m.open_attr(c.flags, nullptr);
  ASSERT_NE(cd, reinterpret_cast<void *>(-1));
  int i = 0;
  for (const Call &call : c.calls) {
    SCOPED_TRACE("call " + std::to_string(i++));
    std::vector<unsigned char> in = ucs4be(call.cps, call.tail);
    std::vector<char> out(call.room + 1);
    char *ip = reinterpret_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = call.room;
    size_t r;
    int e;
    long allocs, frees;
    {
      Counting counting;
      if (call.kind == Call::Convert) r = m.iconv(cd, &ip, &il, &op, &ol);
      else if (call.kind == Call::Flush) r = m.iconv(cd, nullptr, nullptr, &op, &ol);
      else r = m.iconv(cd, nullptr, nullptr, nullptr, nullptr);
      e = errno;
      allocs = counting.allocs();
      frees = counting.frees();
    }
    EXPECT_EQ(allocs, 0);
    EXPECT_EQ(frees, 0);
    EXPECT_EQ(r, call.want);
    if (call.want == FAIL) {
      EXPECT_EQ(e, call.want_errno);
    }
  }
  m.close(cd);
}

TEST_P(AllocTest, CountingSeesTheModulesAllocations) {
  // Without this the zero counts below would prove nothing.
  const Module &mod = m();
  long allocs, frees;
  {
    Counting counting;
    void *cd = mod.open_attr(0, nullptr);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    mod.close(cd);
    allocs = counting.allocs();
    frees = counting.frees();
  }
  EXPECT_GE(allocs, 1);
  EXPECT_EQ(frees, allocs);
}

TEST_P(AllocTest, ConversionCallsAllocateNothing) {
  const Module &mod = m();
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    run_case(mod, c);
  }
}

TEST_P(AllocTest, EveryMappedCodePointInOneCallAllocatesNothing) {
  const Module &mod = m();
  ASSERT_NE(mod.tab, nullptr);
  std::vector<uint32_t> cps;
  for (int i = 0; i < 18470; ++i) cps.push_back(mod.tab[i].key);
  run_case(mod, {"table", 0, {conv(cps, 0, 2 * cps.size())}});
}

TEST_P(AllocTest, OneShotAllocatesOnlyItsOpenAndClose) {
  const Module &mod = m();
  long open_close;
  {
    Counting counting;
    void *cd = mod.open_attr(0, nullptr);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    mod.close(cd);
    open_close = counting.allocs();
  }
  struct OneShot {
    const char *name;
    std::vector<uint32_t> cps;
    size_t tail;
    int flags;
  };
  const std::vector<OneShot> shots = {
      {"plain", {'a', 0x4E00, 0x20021, 0xFFFD}, 0, 0},
      {"composites_and_held_end", {0xCA, 0x304, 'b', 0xEA}, 0, 0},
      {"non_identical", {0x20AC, 'c'}, 0, 0},
      {"nul_stops", {'a', 0, 'b'}, 0, 0},
      {"nul_skipped", {'a', 0, 'b'}, 0, ICONVSTR_SKIP_NUL},
      {"illegal_replaced", {0xD800, 'd'}, 2, ILLEGAL_REPLACE_CHARS},
      {"illegal_stops", {'e', 0xD800}, 0, 0},
  };
  for (const OneShot &s : shots) {
    SCOPED_TRACE(s.name);
    std::vector<unsigned char> in = ucs4be(s.cps, s.tail);
    std::vector<char> out(64);
    size_t il = in.size(), ol = out.size();
    long allocs, frees;
    {
      Counting counting;
      mod.iconvstr(reinterpret_cast<char *>(in.data()), &il, out.data(), &ol, s.flags);
      allocs = counting.allocs();
      frees = counting.frees();
    }
    EXPECT_EQ(allocs, open_close);
    EXPECT_EQ(frees, allocs);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, AllocTest,
                         ::testing::Values(Variant{"installed", HK_MODULE_PATH},
                                           Variant{"test_fast", HK_TEST_MODULE_PATH},
                                           Variant{"test_generic", HK_TEST_GENERIC_MODULE_PATH}),
                         [](const ::testing::TestParamInfo<Variant> &i) { return std::string(i.param.name); });

}  // namespace
