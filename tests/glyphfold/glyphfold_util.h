// The built transliteration library and a test build of the module, both
// loaded with dlopen as a host loads them; the module is pointed at the
// library through its test seam.
#ifndef HK_TESTS_GLYPHFOLD_UTIL_H
#define HK_TESTS_GLYPHFOLD_UTIL_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "tests/support/module.h"

namespace hkglyph {

using TranslitFn = int (*)(uint32_t *, size_t *, const uint32_t *, size_t);

// The library itself, once per process.
inline TranslitFn library() {
  static TranslitFn fn = [] {
    void *h = dlopen(HK_GLYPHFOLD_PATH, RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<TranslitFn>(dlsym(h, "transliterate")) : nullptr;
  }();
  return fn;
}

using hk::Module;

// A test build of the module (with the seam), loaded as the host does and
// pointed at the built library once.
inline const Module &module(const char *path) {
  static std::map<std::string, Module> loaded;  // nodes stay put: callers keep references
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  Module m = hk::LoadModule(path);
  if (m.error.empty() && m.set_translit_path == nullptr) m.error = "missing the test seam";
  if (m.error.empty()) m.set_translit_path(HK_GLYPHFOLD_PATH);
  return loaded.emplace(path, m).first->second;
}

struct Result {
  size_t nonid = 0;  // the call's count of non-identical conversions (bytes of input)
  std::string out;   // Big5 bytes, flushed
  bool failed = false;
};

inline std::string ucs4be(const std::u32string &text) {
  std::string s;
  for (char32_t c : text) {
    const uint32_t v = c;
    s += {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  }
  return s;
}

// Converts the whole input (in the module's from-encoding) in one call plus the flush.
inline Result convert_bytes(const Module &m, std::string in, int flags) {
  Result r;
  void *cd = m.open_attr(flags, nullptr);
  if (cd == nullptr || cd == reinterpret_cast<void *>(-1)) {
    r.failed = true;
    return r;
  }
  std::vector<char> out(in.size() * 2 + 64);
  char *ip = in.data(), *op = out.data();
  size_t il = in.size(), ol = out.size();
  const size_t n = m.iconv(cd, &ip, &il, &op, &ol);
  if (n == static_cast<size_t>(-1) || il != 0 || m.iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
    r.failed = true;
  else r.nonid = n;
  r.out.assign(out.data(), out.size() - ol);
  m.close(cd);
  return r;
}

// The same for a UCS-4BE module, from code points.
inline Result convert(const Module &m, const std::u32string &text, int flags) {
  return convert_bytes(m, ucs4be(text), flags);
}

inline std::u32string from_utf8(const std::string &s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < s.size(); ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += n;
  }
  return out;
}

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace hkglyph

#endif
