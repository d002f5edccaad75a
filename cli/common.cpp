/*
 * Sends the program's messages either to standard error or, while a thread has held_messages set,
 * into that thread's string. fail goes through warn, so its message is held the same way before
 * Exit is thrown.
 */
#include "cli/common.h"

#include <cstdio>
#include <cstring>

namespace hkconv {

const char *const prog = "hkconv";
bool status_line_open = false;
thread_local std::string *held_messages = nullptr;

void end_status_line() {
  if (status_line_open) {
    fputc('\n', stderr);
    status_line_open = false;
  }
}

void warn(const std::string &msg) {
  // Held text leaves the terminal alone, so an open progress line stays open.
  if (held_messages) {
    *held_messages += std::string(prog) + ": " + msg + "\n";
    return;
  }
  end_status_line();
  fprintf(stderr, "%s: %s\n", prog, msg.c_str());
}

void fail(int code, const std::string &msg) {
  warn(msg);
  throw Exit{code};
}

std::string errstr(int err) { return strerror(err); }

std::string hex_bytes(const unsigned char *p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%s%02x", i ? " " : "", p[i]);
    s += b;
  }
  return s;
}

std::string code_point_name(uint32_t cp) {
  char b[16];
  // Pads to four digits but never cuts: 0x41 gives U+0041, 0x20000 gives U+20000.
  snprintf(b, sizeof b, "U+%04X", cp);
  return b;
}

}  // namespace hkconv
