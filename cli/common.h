// What every part of hkconv shares: exit statuses, the one-line failure and
// the terminal line that a message must not run into.
#ifndef HKCONV_COMMON_H
#define HKCONV_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace hkconv {

constexpr int EXIT_ILLEGAL = 1;  // illegal input, an unconvertible character, an unreadable input file
constexpr int EXIT_TROUBLE = 2;  // bad option, no module, write error

// Thrown after the message has been printed; the caller cleans up and exits.
struct Exit {
  int code;
};

extern const char *const prog;

// A progress line is on standard error without its newline yet.
extern bool status_line_open;
// Ends a progress line that is still open, so a message starts on its own line.
void end_status_line();

// While set, this thread's messages are kept there, to be printed in their
// turn (a piece or a file converted in parallel).
extern thread_local std::string *held_messages;
// Runs step with this thread's messages kept in *messages: the code of the
// Exit that ended it, 0 when it returned.
template <class Step>
int holding_messages(std::string *messages, Step &&step) {
  held_messages = messages;
  int code = 0;
  try {
    step();
  } catch (const Exit &e) {
    code = e.code;
  }
  held_messages = nullptr;
  return code;
}

// Prints "hkconv: msg" and throws Exit{code}.
[[noreturn]] void fail(int code, const std::string &msg);
// Prints "hkconv: msg" and goes on.
void warn(const std::string &msg);

std::string errstr(int err);
// Bytes as "c3 28".
std::string hex_bytes(const unsigned char *p, size_t n);
// "U+20AC".
std::string code_point_name(uint32_t cp);

}  // namespace hkconv

#endif
