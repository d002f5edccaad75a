// JSON by hand: a handful of flat objects needs no library.
#include "cli/report_json.h"

#include <cerrno>
#include <cinttypes>

namespace hkconv {

namespace {

// Length of the well-formed UTF-8 character at p (n bytes left), 0 if none.
size_t utf8_char(const unsigned char *p, size_t n) {
  const unsigned char c = p[0];
  // Bytes that can't lead a character give 0: the continuations 80 to BF, C0 and C1 (overlong
  // only), and F5 upward.
  size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // A character cut off by the end of the string counts as ill-formed, which also keeps the loop
  // below within the n bytes.
  if (len == 0 || len > n) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  // No overlong forms, surrogates or values above U+10FFFF.
  if (len == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) return 0;
  // F4 8F BF BF is U+10FFFF, the last one; F4 90 would begin U+110000.
  if (len == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) return 0;
  return len;
}

}  // namespace

std::string json_string(const std::string &bytes) {
  std::string s = "\"";
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  const size_t n = bytes.size();
  char b[8];
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += char(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      switch (c) {
        case '\n': s += "\\n"; break;
        case '\t': s += "\\t"; break;
        case '\r': s += "\\r"; break;
        default: snprintf(b, sizeof b, "\\u%04x", c); s += b;
      }
      ++i;
    } else {
      size_t len = utf8_char(p + i, n - i);
      if (len == 0) {
        snprintf(b, sizeof b, "\\udc%02x", c);
        s += b;
        len = 1;
      } else {
        s.append(bytes, i, len);
      }
      i += len;
    }
  }
  return s + "\"";
}

void JsonObject::key(const char *k) {
  // An empty body_ means no member yet: the first key opens the object, later ones put a comma
  // before themselves. Duplicate keys are not detected.
  body_ += body_.empty() ? "{" : ",";
  body_ += json_string(k) + ":";
}

JsonObject &JsonObject::add(const char *k, const std::string &value) {
  key(k);
  body_ += json_string(value);
  return *this;
}

JsonObject &JsonObject::add(const char *k, uint64_t value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}

JsonObject &JsonObject::add(const char *k, int value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}

// Among these overloads a bare string literal would choose this one, pointer to bool being a
// standard conversion; pass text as std::string.
JsonObject &JsonObject::add(const char *k, bool value) {
  key(k);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject &JsonObject::add_null(const char *k) {
  key(k);
  body_ += "null";
  return *this;
}

JsonObject &JsonObject::add_or_null(const char *k, bool have, const std::string &value) {
  return have ? add(k, value) : add_null(k);
}

JsonLines::~JsonLines() {
  if (f_ && f_ != stdout) fclose(f_);
}

bool JsonLines::open(const std::string &path) {
  path_ = path;
  f_ = path == "-" ? stdout : fopen(path.c_str(), "we");
  return f_ != nullptr;
}

void JsonLines::write(const JsonObject &o) {
  // Built before the lock, then written by one fwrite under it, so lines from several threads
  // never mix.
  const std::string line = o.str() + "\n";
  std::lock_guard<std::mutex> l(m_);
  if (!f_ || failed_) return;
  if (fwrite(line.data(), 1, line.size(), f_) != line.size()) {
    // The first failure ends all writing, and its errno is kept for close().
    failed_ = true;
    err_ = errno;
  }
}

// Takes no lock, so writers must have finished. The flush brings out errors that buffered writes
// hid; errno is restored last because fclose may change it.
bool JsonLines::close() {
  if (!f_) return true;
  bool ok = !failed_ && fflush(f_) == 0;
  if (!ok && !failed_) err_ = errno;
  if (f_ != stdout && fclose(f_) != 0 && ok) {
    ok = false;
    err_ = errno;
  }
  f_ = nullptr;
  if (!ok) errno = err_;
  return ok;
}

// Absent values become null rather than being left out, so every line has the same keys.
JsonObject FileReport::json() const {
  JsonObject o;
  o.add("path", path)
      .add_or_null("output", !output.empty(), output)
      .add("status", status)
      .add("bytes_in", bytes_in)
      .add("bytes_out", bytes_out)
      .add("characters", characters)
      .add("unmappable", unmappable)
      .add("transliterated", transliterated)
      .add("illegal", illegal)
      .add("non_identical", non_identical)
      .add_or_null("first_unmappable", have_first_unmappable, first_unmappable)
      .add_or_null("first_unmappable_at", have_first_unmappable, first_unmappable_at)
      .add_or_null("first_illegal", have_first_illegal, first_illegal)
      .add_or_null("first_illegal_at", have_first_illegal, first_illegal_at)
      .add_or_null("error", !error.empty(), error)
      .add_or_null("skipped", !skipped.empty(), skipped);
  return o;
}

}  // namespace hkconv
