// Bytes written and read in tests, and conversions driven through a loaded
// module: one call at a time, or a whole text the way a careful caller does.
#ifndef HK_TEST_SUPPORT_CONVERSION_H
#define HK_TEST_SUPPORT_CONVERSION_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "generic_iconv/generic_iconv.h"
#include "support/call.h"
#include "support/module.h"

namespace hk {

// UCS-4BE bytes of the code points.
inline std::string U(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps)
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>(c >> sh);
  return s;
}

inline void AppendU(std::string &s, uint32_t v, size_t times = 1) {
  for (size_t i = 0; i < times; ++i)
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>(v >> sh);
}

// UCS-4BE bytes of ASCII text.
inline std::string Ua(const std::string &text) {
  std::string s;
  for (unsigned char c : text) AppendU(s, c);
  return s;
}

// Bytes from hex pairs, "88 62 A4 40".
inline std::string H(const char *hex) {
  std::string s;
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

// Printable form of bytes for comparisons: ASCII letters stay, others as hex.
inline std::string Show(const std::string &b) {
  static const char *digits = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    if (c > 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      s += digits[c >> 4];
      s += digits[c & 15];
    }
  }
  return s;
}

// Every byte as two hex digits, no spaces.
inline std::string Hex(const std::string &s) {
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 0xF];
  }
  return r;
}

inline const iconv_state *State(void *cd) { return static_cast<const iconv_state *>(cd); }

inline void *const kFailed = reinterpret_cast<void *>(-1);

// An open conversion on one module build, closed at scope end.
class Conv {
 public:
  Conv(const Module &m, int flags, bool attr = true) : m_(m) {
    cd_ = attr ? m.open_attr(flags, nullptr) : m.open();
    EXPECT_NE(cd_, kFailed);
  }
  ~Conv() {
    if (ok()) m_.close(cd_);
  }
  Conv(const Conv &) = delete;
  Conv &operator=(const Conv &) = delete;

  bool ok() const { return cd_ != kFailed && cd_ != nullptr; }
  void *cd() const { return cd_; }
  const iconv_state *st() const { return State(cd_); }

  // One call with `room` bytes of output; the input sits in a block of its exact size.
  Call Run(const std::string &in, size_t room = 1024) {
    std::unique_ptr<char[]> inbuf(new char[in.size()]);
    if (!in.empty()) std::memcpy(inbuf.get(), in.data(), in.size());
    return CallWithRoom([this](char **ip, size_t *il, char **op, size_t *ol) { return m_.iconv(cd_, ip, il, op, ol); },
                        inbuf.get(), in.size(), room, 0);
  }

  // Flush: no input, an output buffer.
  Call Flush(size_t room = 1024) {
    return CallWithRoom(
        [this](char **, size_t *il, char **op, size_t *ol) { return m_.iconv(cd_, nullptr, il, op, ol); }, nullptr, 0,
        room, 0);
  }

  // Pure reset: neither input nor output buffer.
  size_t Reset() { return m_.iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  int Ctl(int request, int *arg) { return m_.iconvctl(cd_, request, arg); }
  int Flags() {
    int f = 0x5A5A5A5A;
    EXPECT_EQ(m_.iconvctl(cd_, CTL_GET_FLAGS, &f), 0);
    return f;
  }
  void SetFlags(int f) { EXPECT_EQ(m_.iconvctl(cd_, CTL_SET_FLAGS, &f), 0); }

 private:
  const Module &m_;
  void *cd_;
};

// Result of the one-shot call.
struct StrCall {
  size_t r = 0;
  int err = 0;
  size_t in_left = 0;
  size_t out_left = 0;
  std::string out;
  bool failed() const { return r == kErr; }
};

// The one-shot call with `room` bytes of output in a block of exactly that size.
inline StrCall RunStr(const Module &m, const std::string &in, size_t room, int flags) {
  StrCall c;
  std::string inbuf = in;
  std::unique_ptr<char[]> buf(new char[room + 1]);
  c.in_left = in.size();
  c.out_left = room;
  errno = 0;
  c.r = m.iconvstr(inbuf.data(), &c.in_left, buf.get(), &c.out_left, flags);
  c.err = errno;
  c.out.assign(buf.get(), room - c.out_left);
  return c;
}

// Result of driving one open conversion over a whole text.
struct Converted {
  std::string out;
  size_t nonid = 0;  // summed over the calls that succeeded
  int failed = 0;    // calls that returned -1: their count is not reported
  int eilseq = 0;    // illegal characters skipped by the caller
  size_t tail = 0;   // bytes of an incomplete last character
};

// Converts `text` through `cd` like a careful caller: input in pieces of
// `chunk` bytes (0: all at once), output `room` bytes per call in a buffer of
// exactly that size, E2BIG drained (room grows while a call makes no
// progress), EILSEQ skipped by `skip` bytes, EINVAL answered with more input;
// then a flush. The text sits in a block of its exact size.
inline Converted Drive(const Module &m, void *cd, const std::string &text, size_t chunk, size_t room, size_t skip = 4) {
  Converted c;
  std::unique_ptr<char[]> whole(new char[text.size()]);
  if (!text.empty()) std::memcpy(whole.get(), text.data(), text.size());
  size_t pos = 0, avail = chunk == 0 ? text.size() : std::min(text.size(), chunk);
  size_t cur_room = room;
  while (pos < text.size()) {
    std::unique_ptr<char[]> ob(new char[cur_room]);
    char *ip = whole.get() + pos;
    size_t il = avail - pos;
    char *op = ob.get();
    size_t ol = cur_room;
    const size_t r = m.iconv(cd, &ip, &il, &op, &ol);
    const int e = errno;
    const size_t used = avail - pos - il;
    c.out.append(ob.get(), cur_room - ol);
    pos += used;
    if (r != kErr) {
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
      pos = std::min(text.size(), pos + skip);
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
    const size_t r = m.iconv(cd, nullptr, nullptr, &op, &ol);
    c.out.append(fb.get(), fr - ol);
    if (r == 0) break;
    if (fr > 1024) {
      ADD_FAILURE() << "flush never fits";
      break;
    }
  }
  return c;
}

// One conversion under a policy's flags and what it must return and write.
struct PolicyCase {
  const char *name;
  int flags;
  std::string in;
  size_t r;
  int err;
  size_t consumed;
  std::string out;
};

// Each case in a conversion of its own; with Flush::AfterSuccess, a successful call's
// output is compared with the flush's appended.
enum class Flush { No, AfterSuccess };

template <size_t N>
void CheckPolicyCases(const Module &m, const PolicyCase (&cases)[N], Flush flush) {
  for (const PolicyCase &k : cases) {
    SCOPED_TRACE(k.name);
    Conv c(m, k.flags);
    Call r = c.Run(k.in);
    EXPECT_EQ(r.r, k.r);
    if (k.r == kErr) {
      EXPECT_EQ(r.err, k.err);
    } else if (flush == Flush::No) {
      EXPECT_EQ(r.err, 0);
    }
    EXPECT_EQ(r.consumed, k.consumed);
    const bool flushed = flush == Flush::AfterSuccess && !r.failed();
    EXPECT_EQ(Show(r.out + (flushed ? c.Flush().out : "")), Show(k.out));
  }
}

// Sets the transliteration path for the scope and forgets it afterwards.
class TranslitPath {
 public:
  TranslitPath(const Module &m, const char *path) : m_(m) { m_.set_translit_path(path); }
  ~TranslitPath() { m_.set_translit_path(nullptr); }
  TranslitPath(const TranslitPath &) = delete;
  TranslitPath &operator=(const TranslitPath &) = delete;

 private:
  const Module &m_;
};

// Extended-regex text that matches glibc's assertion message literally.
inline std::string AssertMessage(const char *file, unsigned line, const char *func, const char *expr) {
  std::string msg = std::string(file) + ":" + std::to_string(line) + ": " + func + ": Assertion `" + expr + "' failed.";
  std::string re;
  for (char c : msg) {
    if (std::strchr("\\.[](){}*+?|^$", c)) re += '\\';
    re += c;
  }
  return re;
}

}  // namespace hk

#endif
