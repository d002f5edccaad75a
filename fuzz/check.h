// What both fuzz harnesses need to check a module: the failure and its
// context, a reader of the fuzz input, exact-size buffers, the call records of
// a stream and their comparison, and how a stream's next piece is cut.
#ifndef HK_FUZZ_CHECK_H
#define HK_FUZZ_CHECK_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "generic_iconv/generic_iconv.h"

namespace hkfuzz {

inline constexpr size_t NONE = static_cast<size_t>(-1);
inline constexpr int ERRNO_SENTINEL = 0x7777;
inline constexpr int ILLEGAL_POLICIES = ILLEGAL_DISCARD | ILLEGAL_REPLACE_CHARS | ILLEGAL_REPLACE_HEX;

// Where the harness stands, added to a failure's text.
inline thread_local std::string t_where;

// HK_FUZZ_TRACE in the environment prints every call, for reading a finding.
inline bool tracing() {
  static const bool on = getenv("HK_FUZZ_TRACE") != nullptr;
  return on;
}

[[noreturn]] inline void fail(const std::string &what) {
  throw Failure{t_where.empty() ? what : what + " (" + t_where + ")"};
}

#define HK_CHECK(cond, msg)                                     \
  do {                                                          \
    if (!(cond)) ::hkfuzz::fail(std::string(msg) + ": " #cond); \
  } while (0)

inline std::string shown(const std::string &s) {
  std::string r;
  char b[4];
  for (unsigned char ch : s) {
    snprintf(b, sizeof b, "%02X", ch);
    r += b;
  }
  return r;
}

// The fuzz input read front to back; past its end every read gives the default.
class Reader {
 public:
  Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
  explicit Reader(const std::string &s) : p_(reinterpret_cast<const uint8_t *>(s.data())), n_(s.size()) {}
  bool empty() const { return n_ == 0; }
  uint8_t u8(uint8_t dflt = 0) {
    if (n_ == 0) return dflt;
    --n_;
    return *p_++;
  }
  uint16_t u16() {
    const unsigned hi = u8();
    return static_cast<uint16_t>(hi << 8 | u8());
  }
  uint32_t u32() {
    const uint32_t hi = u16();
    return hi << 16 | u16();
  }
  std::string take(size_t k) {
    if (k > n_) k = n_;
    std::string s(reinterpret_cast<const char *>(p_), k);
    p_ += k;
    n_ -= k;
    return s;
  }
  std::string rest() { return take(n_); }

 private:
  const uint8_t *p_;
  size_t n_;
};

// Heap blocks of exactly the size given, so that ASan sees any access past them.
inline std::unique_ptr<char[]> exact_copy(const char *src, size_t n) {
  std::unique_ptr<char[]> b(new char[n]);
  if (n != 0) memcpy(b.get(), src, n);
  return b;
}

// A conversion call through the module's _icv_iconv or through _generic_iconv.
template <typename ApiT>
struct ConvOf {
  const ApiT *api;
  bool generic;
  size_t operator()(void *cd, char **ib, size_t *il, char **ob, size_t *ol) const {
    return generic ? api->generic_iconv(static_cast<iconv_state *>(cd), ib, il, ob, ol)
                   : api->iconv(cd, ib, il, ob, ol);
  }
};

// One conversion call's pointers and counts: as given (in, len, ob, room) and
// as the call left them (ip, il, op, ol).
struct CallView {
  const char *in;
  size_t len;
  const char *ip;
  size_t il;
  const char *ob;
  size_t room;
  const char *op;
  size_t ol;
};

// Pointers and counts move together and the input stays as it was.
inline void check_moves(const CallView &c, const char *original) {
  HK_CHECK(c.il <= c.len && c.ip == c.in + (c.len - c.il), "input pointer and count move together");
  HK_CHECK(c.ol <= c.room && c.op == c.ob + (c.room - c.ol), "output pointer and count move together");
  HK_CHECK(memcmp(c.in, original, c.len) == 0, "input is left unchanged");
}

// What every pair's result and errno must be; each harness adds its own
// encodings' rules for EINVAL, EILSEQ and the result.
inline void check_result(const CallView &c, size_t r, int e, const iconv_state *st) {
  if (r == NONE) {
    HK_CHECK(e == E2BIG || e == EINVAL || e == EILSEQ, "failure errno " + std::to_string(e));
    HK_CHECK(st->_errno == e, "errno is the call's error");
    if (e == E2BIG) HK_CHECK(c.il > 0, "E2BIG leaves input");
  } else {
    HK_CHECK(e == 0, "success clears errno, got " + std::to_string(e));
    HK_CHECK(c.il == 0, "success consumes all input");
  }
  if (c.len == 0) HK_CHECK(r == 0 && c.ol == c.room, "no input: result 0, nothing written");
}

// A flush is given FLUSH_IN_LEFT as *inbytesleft, which it must not touch.
inline constexpr size_t FLUSH_IN_LEFT = 0x5A5A;

// A flush's counts and result.
inline void check_flush(size_t il, const char *ob, size_t room, const char *op, size_t ol, size_t r, int e) {
  HK_CHECK(il == FLUSH_IN_LEFT, "a flush leaves *inbytesleft alone");
  HK_CHECK(ol <= room && op == ob + (room - ol), "flush: output pointer and count move together");
  HK_CHECK(r == 0 || (r == NONE && e == E2BIG), "flush result");
}

struct CallOut {
  size_t ret;
  int err;
  size_t in_used;
  size_t out_used;
  bool operator==(const CallOut &) const = default;
};

// What a _icv_iconvstr call gave.
struct StrOut {
  size_t ret;
  int err;
  size_t in_left;
  std::string out;
};

// Two runs of the same calls: call by call, then output and input consumed.
template <typename StreamT>
void compare_streams(const StreamT &a, const StreamT &b, const char *what) {
  const size_t n = a.calls.size() < b.calls.size() ? a.calls.size() : b.calls.size();
  for (size_t i = 0; i < n; ++i)
    if (!(a.calls[i] == b.calls[i]))
      fail(std::string(what) + ": call " + std::to_string(i) + " differs: ret " + std::to_string(a.calls[i].ret) + "/" +
           std::to_string(b.calls[i].ret) + " errno " + std::to_string(a.calls[i].err) + "/" +
           std::to_string(b.calls[i].err) + " in " + std::to_string(a.calls[i].in_used) + "/" +
           std::to_string(b.calls[i].in_used) + " out " + std::to_string(a.calls[i].out_used) + "/" +
           std::to_string(b.calls[i].out_used));
  HK_CHECK(a.calls.size() == b.calls.size(), std::string(what) + ": same number of calls");
  HK_CHECK(a.out == b.out, std::string(what) + ": same output: " + shown(a.out) + " vs " + shown(b.out));
  HK_CHECK(a.consumed == b.consumed, std::string(what) + ": same input consumed");
}

// Where a streamed conversion stands between calls.
struct Cursor {
  size_t avail = 0;  // input offered so far
  size_t stuck = 0;  // E2BIG calls in a row that moved nothing
  bool need_input = false;
};

// The next call's input (op) and room from the plan's control bytes: more room
// after E2BIG without progress, at least one more byte after EINVAL.
inline size_t next_piece(Reader &ctl, uint8_t op, size_t total, size_t consumed, Cursor &k) {
  size_t add = op >= 0xE0 ? total : op % 37u;
  size_t room = ctl.empty() ? 64 : ctl.u8();
  if (k.need_input && add == 0) add = 1;
  k.avail = k.avail + add < total ? k.avail + add : total;
  if (k.avail < consumed) k.avail = consumed;
  if (k.stuck > 0 && room < 16 * k.stuck) room = 16 * k.stuck;
  k.need_input = false;
  return room;
}

}  // namespace hkfuzz

#endif
