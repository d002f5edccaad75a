/* Loading the conversion module as the host does, and small helpers for
 * building UCS-4BE input and reading Big5 output. */
#ifndef HK_TEST_MODULE_FIXTURE_H
#define HK_TEST_MODULE_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>

#include "generic_iconv/generic_iconv.h"

namespace hk {

// The entry points of one loaded module, as plain function pointers. They start out null and stay
// so if the load fails, so calling through them is valid only after a successful LoadModule.
struct Module {
  void *handle = nullptr;
  void *(*open)() = nullptr;
  void *(*open_attr)(int, void *) = nullptr;
  // Conversion handles travel as void pointers, and failure is the largest size_t, as with the
  // standard iconv.
  size_t (*iconv)(void *, char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
  int (*ctl)(void *, int, void *) = nullptr;
  size_t (*iconvstr)(char *, size_t *, char *, size_t *, int) = nullptr;
  const int *lib_version = nullptr;
  void (*set_translit_path)(const char *) = nullptr;
};

// The type comes from the pointer being filled, so the cast follows the field's declaration.
// Nothing checks it against the real function, and a missing name leaves null.
template <class F>
inline void Sym(void *h, const char *name, F &out) {
  out = reinterpret_cast<F>(dlsym(h, name));
}

/* Each build of the module is loaded once per process and never unloaded. */
inline const Module &LoadModule(const std::string &path) {
  // A map keeps its elements in place when others are added, so the references handed out stay
  // valid after later loads.
  static std::map<std::string, Module> loaded;
  auto it = loaded.find(path);
  if (it != loaded.end()) return it->second;
  Module m;
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test. RTLD_LOCAL
  // keeps the builds, which export the same names, from binding to each other's symbols.
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) {
    ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
    // Stores an empty entry, so later calls for this path return it without trying the load again.
    return loaded[path];
  }
  Sym(m.handle, "_icv_open", m.open);
  Sym(m.handle, "_icv_open_attr", m.open_attr);
  Sym(m.handle, "_icv_iconv", m.iconv);
  Sym(m.handle, "_icv_close", m.close);
  Sym(m.handle, "_icv_iconvctl", m.ctl);
  Sym(m.handle, "_icv_iconvstr", m.iconvstr);
  m.lib_version = static_cast<const int *>(dlsym(m.handle, "_lib_version"));
  Sym(m.handle, "hk_test_set_translit_path", m.set_translit_path);
  EXPECT_TRUE(m.open && m.open_attr && m.iconv && m.close && m.ctl && m.iconvstr && m.lib_version &&
              m.set_translit_path)
      << "missing entry point in " << path;
  // The assignment yields the element in the map, so the reference returned is to that copy and
  // not to the local one.
  return loaded[path] = m;
}

/* UCS-4BE bytes of the code points. */
inline std::string U(std::initializer_list<uint32_t> cps) {
  // Appends the high byte first: 0x4E00 becomes 00 00 4E 00. Values are not checked, so illegal
  // ones such as 0xD800 can be built too.
  std::string s;
  for (uint32_t c : cps) {
    s += static_cast<char>(c >> 24);
    s += static_cast<char>(c >> 16);
    s += static_cast<char>(c >> 8);
    s += static_cast<char>(c);
  }
  return s;
}

/* UCS-4BE bytes of ASCII text. */
inline std::string Ua(const std::string &text) {
  std::string s;
  for (unsigned char c : text) s += U({c});
  return s;
}

/* Bytes from hex pairs, "88 62 A4 40". */
inline std::string H(const char *hex) {
  std::string s;
  // Holds the first digit of a pair, or -1 when none is waiting. Characters that are not hex
  // digits are skipped, and an odd last digit is dropped.
  int nib = -1;
  for (const char *p = hex; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else continue;
    if (nib < 0) nib = v;
    else {
      s += static_cast<char>(nib * 16 + v);
      nib = -1;
    }
  }
  return s;
}

/* Printable form of bytes for comparisons: ASCII letters stay, others as hex. */
inline std::string Show(const std::string &b) {
  static const char *digits = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    // The space is excluded and shows as 20, because a space separates the bytes: 41 A4 40 prints
    // as "A A4 @".
    if (c > 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      s += digits[c >> 4];
      s += digits[c & 15];
    }
  }
  return s;
}

// Reads the module's state through the handle, which works only if module and tests are built with
// the same iconv_state layout.
inline const iconv_state *State(void *cd) { return static_cast<const iconv_state *>(cd); }

/* Outcome of one _icv_iconv call. */
struct Call {
  size_t r = 0;
  int err = 0;
  size_t consumed = 0;
  size_t out_left = 0;
  std::string out;
  bool failed() const { return r == static_cast<size_t>(-1); }
};

/* An open conversion on one module build, closed at scope end. */
class Conv {
 public:
  // With attr false the flags argument is ignored. The module is kept by reference and has to
  // outlive this object.
  Conv(const Module &m, int flags, bool attr = true) : m_(m) {
    cd_ = attr ? m.open_attr(flags, nullptr) : m.open();
    EXPECT_NE(cd_, reinterpret_cast<void *>(-1));
  }
  ~Conv() {
    // A failed open leaves no handle to close. Copying is disabled below because two owners would
    // close the same handle twice.
    if (ok()) m_.close(cd_);
  }
  Conv(const Conv &) = delete;
  Conv &operator=(const Conv &) = delete;

  bool ok() const { return cd_ != reinterpret_cast<void *>(-1) && cd_ != nullptr; }
  void *cd() const { return cd_; }
  const iconv_state *st() const { return State(cd_); }

  Call Run(const std::string &in, size_t room = 1024) {
    Call c;
    std::string buf(room + 1, '\xCC');
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = buf.data();
    size_t ol = room;
    // Cleared so that err is 0 after a successful call unless the call itself set errno.
    errno = 0;
    c.r = m_.iconv(cd_, &ip, &il, &op, &ol);
    c.err = errno;
    c.consumed = in.size() - il;
    // The pointer and the count must advance together: with 8 bytes given and 4 left, the pointer
    // has to stand at offset 4.
    EXPECT_EQ(ip, in.data() + c.consumed) << "input pointer and count disagree";
    c.out_left = ol;
    c.out.assign(buf.data(), room - ol);
    EXPECT_EQ(op, buf.data() + (room - ol)) << "output pointer and count disagree";
    return c;
  }

  /* Flush: no input, an output buffer. */
  Call Flush(size_t room = 1024) {
    Call c;
    std::string buf(room + 1, '\xCC');
    char *op = buf.data();
    size_t ol = room;
    size_t il = 0;
    errno = 0;
    c.r = m_.iconv(cd_, nullptr, &il, &op, &ol);
    c.err = errno;
    c.out_left = ol;
    c.out.assign(buf.data(), room - ol);
    EXPECT_EQ(op, buf.data() + (room - ol));
    return c;
  }

  /* Pure reset: neither input nor output buffer. */
  size_t Reset() { return m_.iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  int Ctl(int request, int *arg) { return m_.ctl(cd_, request, arg); }
  int Flags() {
    // A pattern instead of 0, so that a request which writes nothing is not mistaken for one that
    // reports no flags.
    int f = 0x5A5A5A5A;
    EXPECT_EQ(m_.ctl(cd_, CTL_GET_FLAGS, &f), 0);
    return f;
  }
  void SetFlags(int f) { EXPECT_EQ(m_.ctl(cd_, CTL_SET_FLAGS, &f), 0); }

 private:
  const Module &m_;
  void *cd_;
};

/* Result of the one-shot call. */
struct StrCall {
  size_t r = 0;
  int err = 0;
  size_t in_left = 0;
  size_t out_left = 0;
  std::string out;
  bool failed() const { return r == static_cast<size_t>(-1); }
};

inline StrCall RunStr(const Module &m, const std::string &in, size_t room, int flags) {
  StrCall c;
  // The entry point takes a non-const pointer, so it gets a copy and the caller's text cannot
  // change.
  std::string inbuf = in;
  std::string buf(room + 1, '\xCC');
  // Both counts work in two directions: they go in as sizes and come back as what is left. A room
  // of 16 with 14 left means 2 bytes of output.
  c.in_left = in.size();
  c.out_left = room;
  errno = 0;
  c.r = m.iconvstr(inbuf.data(), &c.in_left, buf.data(), &c.out_left, flags);
  c.err = errno;
  c.out.assign(buf.data(), room - c.out_left);
  return c;
}

/* Every suite runs on both test builds: the pair's fast path and the generic engine. */
class ModuleTest : public ::testing::TestWithParam<const char *> {
 protected:
  // The first test that needs a build loads it; later ones get the stored entry.
  const Module &m() const { return LoadModule(GetParam()); }
};

inline std::string BuildName(const ::testing::TestParamInfo<const char *> &info) {
  // Compares the text of the path, since equal literals need not share an address. Any path other
  // than the fast build's is named "generic".
  return std::string(info.param) == HK_TEST_MODULE_PATH ? "fast" : "generic";
}

#define HK_INSTANTIATE_MODULES(suite)                                                                      \
  INSTANTIATE_TEST_SUITE_P(Builds, suite, ::testing::Values(HK_TEST_MODULE_PATH, HK_TEST_GENERIC_MODULE_PATH), \
                           ::hk::BuildName)

/* Sets the transliteration path for the scope and forgets it afterwards. */
class TranslitPath {
 public:
  TranslitPath(const Module &m, const char *path) : m_(m) { m_.set_translit_path(path); }
  // Null takes the path back, so that tests running later in the same process do not inherit it.
  ~TranslitPath() { m_.set_translit_path(nullptr); }
  TranslitPath(const TranslitPath &) = delete;
  TranslitPath &operator=(const TranslitPath &) = delete;

 private:
  const Module &m_;
};

/* Extended-regex text that matches glibc's assertion message literally. */
inline std::string AssertMessage(const char *file, unsigned line, const char *func, const char *expr) {
  // The program name that glibc prints in front is left out, which is enough because a death test
  // looks for the pattern anywhere in the output.
  std::string msg = std::string(file) + ":" + std::to_string(line) + ": " + func + ": Assertion `" + expr + "' failed.";
  std::string re;
  for (char c : msg) {
    // A backslash before each special character makes it match itself: "a.c" becomes "a\.c", and
    // the parentheses or stars of an expression lose their regex meaning.
    if (std::strchr("\\.[](){}*+?|^$", c)) re += '\\';
    re += c;
  }
  return re;
}

}  // namespace hk

#endif
