// Text helpers shared by the host-layer and hkconv tests.
#ifndef HK_TESTS_CLI_TEXT_UTIL_H
#define HK_TESTS_CLI_TEXT_UTIL_H

#include <stdint.h>
#include <stdio.h>

#include <initializer_list>
#include <string>

namespace hkcli {

// Code points as UCS-4BE bytes.
inline std::string ucs4(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) {
    s += char(c >> 24);
    s += char(c >> 16);
    s += char(c >> 8);
    s += char(c);
  }
  return s;
}

inline std::string ascii_ucs4(const std::string &text) {
  std::string s;
  for (unsigned char c : text) s += ucs4({c});
  return s;
}

// Bytes as "xx xx ..." for readable failures.
inline std::string hex(const std::string &s) {
  std::string r;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%s%02x", r.empty() ? "" : " ", c);
    r += b;
  }
  return r;
}

}  // namespace hkcli

#endif
