// One conversion call with a bounded output buffer, whether through a loaded
// module or straight into the engine.
#ifndef HK_TEST_SUPPORT_CALL_H
#define HK_TEST_SUPPORT_CALL_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace hk {

constexpr size_t kErr = static_cast<size_t>(-1);

// Outcome of one conversion call.
struct Call {
  size_t r = 0;
  int err = 0;
  size_t consumed = 0;
  size_t out_left = 0;
  std::string out;
  bool failed() const { return r == kErr; }
};

// Calls convert(&in, &in_len, &out, &room) with `room` bytes of output (a
// guard byte after them) and errno set to errno_before: what it returned, set
// errno to, read and wrote. The pointers must have moved as the counts say.
template <class Convert>
Call CallWithRoom(Convert convert, char *in, size_t in_len, size_t room, int errno_before) {
  Call c;
  std::string buf(room + 1, '\xCC');
  char *ip = in;
  size_t il = in_len;
  char *op = buf.data();
  size_t ol = room;
  errno = errno_before;
  c.r = convert(&ip, &il, &op, &ol);
  c.err = errno;
  c.consumed = in_len - il;
  EXPECT_EQ(ip, in + c.consumed) << "input pointer and count disagree";
  c.out_left = ol;
  c.out.assign(buf.data(), room - ol);
  EXPECT_EQ(op, buf.data() + (room - ol)) << "output pointer and count disagree";
  return c;
}

}  // namespace hk

// A call that failed with `err` after reading `consumed` bytes (a macro, so
// that a failure names the test's line).
#define HK_EXPECT_STOPPED(call, error, consumed_bytes) \
  do {                                                 \
    EXPECT_EQ((call).r, ::hk::kErr);                   \
    EXPECT_EQ((call).err, (error));                    \
    EXPECT_EQ((call).consumed, (consumed_bytes));      \
  } while (0)

#endif
