// Loading a pair module as the host does, and the parameters that let one
// suite run against every build of every pair.
#ifndef HK_TEST_SUPPORT_MODULE_H
#define HK_TEST_SUPPORT_MODULE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "support/simd_form.h"
#include "support/text.h"

namespace hk {

// The production build; the test build (the production code plus the
// transliteration seam); the test build that converts through the generic
// engine only.
enum class Build { Production, Fast, Generic };

inline const char *BuildName(Build b) {
  switch (b) {
    case Build::Production: return "production";
    case Build::Fast: return "fast";
    case Build::Generic: return "generic";
  }
  return "?";
}

// Where the build system put each build's modules.
inline std::string ModuleDir(Build b) {
  switch (b) {
    case Build::Production: return HK_BUILD_MODULE_DIR;
    case Build::Fast: return HK_TEST_MODULE_DIR;
    case Build::Generic: return HK_TEST_GENERIC_MODULE_DIR;
  }
  return "";
}

inline std::string ModulePath(const std::string &pair, Build b) { return ModuleDir(b) + "/" + pair + ".so"; }

// Every pair the build makes, from its ';'-separated list.
inline const std::vector<std::string> &Pairs() {
  static const std::vector<std::string> pairs = [] {
    std::vector<std::string> v;
    std::string all = HK_PAIRS, cur;
    for (char c : all + ";") {
      if (c != ';') {
        cur += c;
      } else if (!cur.empty()) {
        v.push_back(cur);
        cur.clear();
      }
    }
    return v;
  }();
  return pairs;
}

inline bool HasPair(const std::string &pair) {
  for (const std::string &p : Pairs())
    if (p == pair) return true;
  return false;
}

// An encoder and the decoder that reads its output back, for one Unicode
// encoding.
struct Way {
  const char *encoder;
  const char *decoder;
  Enc unicode;
};
inline constexpr Way kUcs4Way = {"UCS-4BE@BIG5-HKSCS2008", "BIG5-HKSCS2008@UCS-4BE", Enc::Ucs4be};
inline constexpr Way kUtf8Way = {"UTF-8@BIG5-HKSCS2008", "BIG5-HKSCS2008@UTF-8", Enc::Utf8};
inline constexpr Way kWays[] = {kUcs4Way, kUtf8Way};

// The entry points of one loaded module; null where the module lacks one.
struct Module {
  std::string path;
  std::string error;  // empty when loaded with every entry point
  void *handle = nullptr;
  void *(*open)() = nullptr;
  void *(*open_attr)(int, void *) = nullptr;
  size_t (*iconv)(void *, char **, size_t *, char **, size_t *) = nullptr;
  size_t (*generic_iconv)(iconv_state *, char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
  int (*iconvctl)(void *, int, void *) = nullptr;
  size_t (*iconvstr)(char *, size_t *, char *, size_t *, int) = nullptr;
  int (*mbtowc)(void *, uint32_t *, const char *, size_t) = nullptr;
  int (*wctomb)(void *, char *, uint32_t) = nullptr;
  const int *lib_version = nullptr;
  void (*set_translit_path)(const char *) = nullptr;  // test builds only
};

// A symbol of a loaded module, or null with a test failure.
template <class T>
T *Symbol(const Module &m, const char *name) {
  void *p = m.handle ? dlsym(m.handle, name) : nullptr;
  if (p == nullptr) ADD_FAILURE() << m.path << ": no " << name << (m.error.empty() ? "" : ", ") << m.error;
  return reinterpret_cast<T *>(p);
}

// Each module is loaded once per process and never unloaded: conversions,
// threads and the transliteration lookup may outlive any one test.
inline const Module &LoadModule(const std::string &path) {
  static std::map<std::string, Module> loaded;
  auto it = loaded.find(path);
  if (it != loaded.end()) return it->second;
  Module m;
  m.path = path;
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) {
    m.error = std::string("dlopen: ") + dlerror();
    return loaded.emplace(path, m).first->second;
  }
  auto bind = [&m](auto &slot, const char *name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(m.handle, name));
    if (slot == nullptr && m.error.empty()) m.error = std::string("missing ") + name;
  };
  bind(m.open, "_icv_open");
  bind(m.open_attr, "_icv_open_attr");
  bind(m.iconv, "_icv_iconv");
  bind(m.generic_iconv, "_generic_iconv");
  bind(m.close, "_icv_close");
  bind(m.iconvctl, "_icv_iconvctl");
  bind(m.iconvstr, "_icv_iconvstr");
  bind(m.mbtowc, "__mbtowc_dense_big5hk");
  bind(m.wctomb, "__wctomb_dense_big5hk");
  bind(m.lib_version, "_lib_version");
  m.set_translit_path = reinterpret_cast<void (*)(const char *)>(dlsym(m.handle, "hk_test_set_translit_path"));
  ApplySimdForm(m.handle);
  return loaded.emplace(path, m).first->second;
}

inline const Module &LoadModule(const std::string &pair, Build b) { return LoadModule(ModulePath(pair, b)); }

// One build of one pair: the parameter of the module suites.
struct Target {
  const char *pair;
  Build build;
  std::string path() const { return ModulePath(pair, build); }
};

inline void PrintTo(const Target &t, std::ostream *os) { *os << t.pair << " " << BuildName(t.build); }

// Test names: the build alone for the pair every pair-specific suite is about,
// the pair and the build where a suite runs on every pair.
inline std::string TargetName(const ::testing::TestParamInfo<Target> &info) {
  std::string name;
  if (std::string(info.param.pair) != HK_MODULE_NAME) {
    for (char c : std::string(info.param.pair)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    name += '_';
  }
  return name + BuildName(info.param.build);
}

// The builds of the pair `pair` (default: the UCS-4BE encoder).
inline std::vector<Target> Targets(std::initializer_list<Build> builds, const char *pair = HK_MODULE_NAME) {
  std::vector<Target> v;
  for (Build b : builds) v.push_back({pair, b});
  return v;
}

// Both test builds of every pair.
inline std::vector<Target> AllPairTargets(std::initializer_list<Build> builds = {Build::Fast, Build::Generic}) {
  std::vector<Target> v;
  for (const std::string &p : Pairs())
    for (Build b : builds) v.push_back({p.c_str(), b});
  return v;
}

// Both test builds of the pairs that write Big5-HKSCS-2008 (they meet
// characters it lacks), and of those that read it.
inline std::vector<Target> EncodingTargets() {
  std::vector<Target> v;
  for (const Target &t : AllPairTargets())
    if (!Decodes(t.pair)) v.push_back(t);
  return v;
}
inline std::vector<Target> DecodingTargets() {
  std::vector<Target> v;
  for (const Target &t : AllPairTargets())
    if (Decodes(t.pair)) v.push_back(t);
  return v;
}

// Fixture base: the parameter's module, or a failed test when it does not load.
class ModuleTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    m_ = &LoadModule(GetParam().path());
    ASSERT_TRUE(m_->error.empty()) << m_->path << ": " << m_->error;
  }
  const Module &m() const { return m_ ? *m_ : LoadModule(GetParam().path()); }

 private:
  const Module *m_ = nullptr;
};

// The UCS-4BE encoder's test builds, fast path and generic engine.
#define HK_INSTANTIATE_MODULES(suite) \
  INSTANTIATE_TEST_SUITE_P(           \
      Builds, suite, ::testing::ValuesIn(::hk::Targets({::hk::Build::Fast, ::hk::Build::Generic})), ::hk::TargetName)

// Both test builds of every pair; the UCS-4BE encoder's keep their names.
#define HK_INSTANTIATE_ALL_PAIRS(suite) \
  INSTANTIATE_TEST_SUITE_P(Builds, suite, ::testing::ValuesIn(::hk::AllPairTargets()), ::hk::TargetName)

// The UCS-4BE encoder's builds named.
#define HK_INSTANTIATE_BUILDS(suite, ...) \
  INSTANTIATE_TEST_SUITE_P(Builds, suite, ::testing::ValuesIn(::hk::Targets({__VA_ARGS__})), ::hk::TargetName)

}  // namespace hk

#endif
