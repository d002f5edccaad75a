// The encodings a pair reads and writes, for building test input and reading
// test output: UCS-4BE and UTF-8 of any code point; Big5 bytes are written
// as they are.
#ifndef HK_TEST_SUPPORT_TEXT_H
#define HK_TEST_SUPPORT_TEXT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace hk {

enum class Enc { Ucs4be, Utf8, Big5 };

// A pair's encoding by its name in the module's file name. A name these
// builders do not know ends the program, naming it: a new pair's side is
// taught here before its tests can build its text.
inline Enc EncOf(const std::string &name) {
  if (name == "UCS-4BE") return Enc::Ucs4be;
  if (name == "UTF-8") return Enc::Utf8;
  if (name == "BIG5-HKSCS2008") return Enc::Big5;
  std::fprintf(stderr, "tests/support/text.h: no text builder for the encoding \"%s\"\n", name.c_str());
  std::abort();
}
inline Enc FromEnc(const std::string &pair) { return EncOf(pair.substr(0, pair.find('@'))); }
inline Enc ToEnc(const std::string &pair) { return EncOf(pair.substr(pair.find('@') + 1)); }
inline bool Decodes(const std::string &pair) { return FromEnc(pair) == Enc::Big5; }

// UTF-8 of a value: the shortest form, also for surrogates (which a strict
// reader rejects) and for values up to 0x7FFFFFFF in the old 5- and 6-byte forms.
inline void AppendUtf8(std::string &s, uint32_t cp) {
  auto put = [&s](uint32_t b) { s += static_cast<char>(b); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | cp >> 6), put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | cp >> 12), put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
  } else if (cp < 0x200000) {
    put(0xF0 | cp >> 18), put(0x80 | (cp >> 12 & 0x3F)), put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
  } else if (cp < 0x4000000) {
    put(0xF8 | cp >> 24), put(0x80 | (cp >> 18 & 0x3F)), put(0x80 | (cp >> 12 & 0x3F)), put(0x80 | (cp >> 6 & 0x3F)),
        put(0x80 | (cp & 0x3F));
  } else {
    put(0xFC | cp >> 30), put(0x80 | (cp >> 24 & 0x3F)), put(0x80 | (cp >> 18 & 0x3F)), put(0x80 | (cp >> 12 & 0x3F)),
        put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
  }
}

inline void AppendUcs4be(std::string &s, uint32_t cp) {
  for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>(cp >> sh);
}

// One code point's bytes.
inline std::string Utf8Of(uint32_t cp) {
  std::string s;
  AppendUtf8(s, cp);
  return s;
}
inline std::string Ucs4beOf(uint32_t cp) {
  std::string s;
  AppendUcs4be(s, cp);
  return s;
}

// Code points in UCS-4BE or UTF-8; for Big5 only ASCII is meant (one byte each).
inline std::string Encode(Enc e, const std::vector<uint32_t> &cps) {
  std::string s;
  for (uint32_t cp : cps) {
    if (e == Enc::Ucs4be) AppendUcs4be(s, cp);
    else if (e == Enc::Utf8) AppendUtf8(s, cp);
    else s += static_cast<char>(cp);
  }
  return s;
}

inline std::string Utf8(const std::vector<uint32_t> &cps) { return Encode(Enc::Utf8, cps); }

// Code points of UCS-4BE bytes (a cut last value is dropped).
inline std::vector<uint32_t> DecodeUcs4be(const std::string &b) {
  std::vector<uint32_t> v;
  for (size_t i = 0; i + 4 <= b.size(); i += 4)
    v.push_back(static_cast<uint32_t>(static_cast<unsigned char>(b[i])) << 24 |
                static_cast<uint32_t>(static_cast<unsigned char>(b[i + 1])) << 16 |
                static_cast<uint32_t>(static_cast<unsigned char>(b[i + 2])) << 8 |
                static_cast<unsigned char>(b[i + 3]));
  return v;
}

// Code points of well-formed UTF-8 (test fixtures; no checks).
inline std::vector<uint32_t> DecodeUtf8(const std::string &b) {
  std::vector<uint32_t> v;
  for (size_t i = 0; i < b.size();) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < b.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(b[i + k]) & 0x3F);
    v.push_back(cp);
    i += n;
  }
  return v;
}

}  // namespace hk

#endif
