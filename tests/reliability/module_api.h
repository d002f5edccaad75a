/* A build of the module loaded as the host loads it, with its entry points
 * gathered for the fuzz harnesses and the tests of this directory. */
#ifndef HK_RELIABILITY_MODULE_API_H
#define HK_RELIABILITY_MODULE_API_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "fuzz/harness.h"

namespace hkrel {

struct Module {
  void *handle = nullptr;
  hkfuzz::Api api{};
  void (*set_translit_path)(const char *) = nullptr;  // test builds only
  std::string error;
};

template <typename T>
void bind(Module &m, T &slot, const char *name) {
  slot = reinterpret_cast<T>(dlsym(m.handle, name));
  if (slot == nullptr && m.error.empty()) m.error = std::string("missing ") + name;
}

/* Loaded once per path for the whole program. */
inline const Module &module(const char *path) {
  static std::map<std::string, Module> loaded;
  auto it = loaded.find(path);
  if (it != loaded.end()) return it->second;
  Module m;
  m.handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (m.handle == nullptr) {
    m.error = dlerror();
  } else {
    bind(m, m.api.open, "_icv_open");
    bind(m, m.api.open_attr, "_icv_open_attr");
    bind(m, m.api.iconv, "_icv_iconv");
    bind(m, m.api.generic_iconv, "_generic_iconv");
    bind(m, m.api.close, "_icv_close");
    bind(m, m.api.iconvctl, "_icv_iconvctl");
    bind(m, m.api.iconvstr, "_icv_iconvstr");
    bind(m, m.api.mbtowc, "__mbtowc_dense_big5hk");
    bind(m, m.api.wctomb, "__wctomb_dense_big5hk");
    m.set_translit_path = reinterpret_cast<void (*)(const char *)>(dlsym(m.handle, "hk_test_set_translit_path"));
  }
  return loaded.emplace(path, m).first->second;
}

/* The module builds a test can run against. */
struct Build {
  const char *name;
  const char *path;
};
inline const Build PRODUCTION{"production", HK_MODULE_PATH};
inline const Build FAST{"fast", HK_TEST_MODULE_PATH};
inline const Build GENERIC{"generic", HK_TEST_GENERIC_MODULE_PATH};

inline std::string build_name(const testing::TestParamInfo<Build> &info) { return info.param.name; }
inline void PrintTo(const Build &b, std::ostream *os) { *os << b.name; }

/* Fixture base: the parameter's module, or a failed test when it does not load. */
class ModuleTest : public testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    m_ = &module(GetParam().path);
    ASSERT_TRUE(m_->error.empty()) << GetParam().path << ": " << m_->error;
  }
  const hkfuzz::Api &api() const { return m_->api; }
  const Module &mod() const { return *m_; }

 private:
  const Module *m_ = nullptr;
};

/* UCS-4BE text from code points. */
inline std::string ucs4(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t v : cps)
    for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(v >> sh));
  return s;
}

inline void append_ucs4(std::string &s, uint32_t v, size_t times = 1) {
  for (size_t i = 0; i < times; ++i)
    for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(v >> sh));
}

inline std::string hex(const std::string &s) {
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 0xF];
  }
  return r;
}

/* Result of driving one open conversion over a whole text. */
struct Converted {
  std::string out;
  size_t nonid = 0;   // summed over the calls that succeeded
  int failed = 0;     // calls that returned -1: their count is not reported
  int eilseq = 0;     // illegal characters skipped by the caller
  size_t tail = 0;    // bytes of an incomplete last character
};

/* Converts `text` through `cd` like a careful caller: input in pieces of
 * `chunk` bytes (0: all at once), output `room` bytes per call in a buffer of
 * exactly that size, E2BIG drained (room grows while a call makes no
 * progress), EILSEQ skipped by 4 bytes, EINVAL answered with more input; then
 * a flush. The text sits in a block of its exact size. */
inline Converted drive(const hkfuzz::Api &api, void *cd, const std::string &text, size_t chunk, size_t room) {
  Converted c;
  std::unique_ptr<char[]> whole(new char[text.size()]);
  if (!text.empty()) memcpy(whole.get(), text.data(), text.size());
  size_t pos = 0, avail = chunk == 0 ? text.size() : std::min(text.size(), chunk);
  size_t cur_room = room;
  while (pos < text.size()) {
    std::unique_ptr<char[]> ob(new char[cur_room]);
    char *ip = whole.get() + pos;
    size_t il = avail - pos;
    char *op = ob.get();
    size_t ol = cur_room;
    const size_t r = api.iconv(cd, &ip, &il, &op, &ol);
    const int e = errno;
    const size_t used = avail - pos - il;
    c.out.append(ob.get(), cur_room - ol);
    pos += used;
    if (r != static_cast<size_t>(-1)) {
      c.nonid += r;
      avail = chunk == 0 ? text.size() : std::min(text.size(), avail + chunk);
      continue;
    }
    ++c.failed;
    if (e == E2BIG) {
      cur_room = (used == 0 && cur_room == ol) ? cur_room * 2 + 1 : room;
      continue;
    }
    if (e == EILSEQ) {
      ++c.eilseq;
      pos += 4;
      continue;
    }
    if (e == EINVAL && avail < text.size()) {
      avail = std::min(text.size(), avail + (chunk == 0 ? text.size() : chunk));
      continue;
    }
    c.tail = text.size() - pos;
    break;
  }
  for (size_t fr = room;; fr = fr * 2 + 1) {
    std::unique_ptr<char[]> fb(new char[fr]);
    char *op = fb.get();
    size_t ol = fr;
    const size_t r = api.iconv(cd, nullptr, nullptr, &op, &ol);
    c.out.append(fb.get(), fr - ol);
    if (r == 0) break;
    if (fr > 1024) {
      ADD_FAILURE() << "flush never fits";
      break;
    }
  }
  return c;
}

/* An open conversion, closed at scope end. */
class Conversion {
 public:
  Conversion(const hkfuzz::Api &api, int flags) : api_(api), cd_(api.open_attr(flags, nullptr)) {
    EXPECT_NE(cd_, reinterpret_cast<void *>(-1));
  }
  ~Conversion() {
    if (ok()) api_.close(cd_);
  }
  Conversion(const Conversion &) = delete;
  Conversion &operator=(const Conversion &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<void *>(-1) && cd_ != nullptr; }
  void *cd() const { return cd_; }
  iconv_state *state() const { return static_cast<iconv_state *>(cd_); }

 private:
  const hkfuzz::Api &api_;
  void *cd_;
};

}  // namespace hkrel

#endif
