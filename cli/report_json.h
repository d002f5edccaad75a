// JSON Lines: one object a line, for reports that jq and scripts read.
#ifndef HKCONV_REPORT_JSON_H
#define HKCONV_REPORT_JSON_H

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace hkconv {

// A JSON string for bytes: UTF-8 as it is, control characters, quote and
// backslash escaped, and each byte that is not UTF-8 as \udcXX (the lone
// surrogate of Python's surrogateescape, so that os.fsencode gives a
// path's bytes back).
std::string json_string(const std::string &bytes);

// One object, its members in the order added.
class JsonObject {
 public:
  JsonObject &add(const char *key, const std::string &value);
  JsonObject &add(const char *key, const char *value) { return add(key, std::string(value)); }
  JsonObject &add(const char *key, uint64_t value);
  JsonObject &add(const char *key, int value);
  JsonObject &add(const char *key, bool value);
  JsonObject &add_null(const char *key);
  // A string, or null when `have` is false.
  JsonObject &add_or_null(const char *key, bool have, const std::string &value);
  std::string str() const { return body_.empty() ? "{}" : body_ + "}"; }

 private:
  void key(const char *k);
  std::string body_;
};

// A file of JSON lines ("-": standard output), written a whole line at a
// time from any thread.
class JsonLines {
 public:
  JsonLines() = default;
  JsonLines(const JsonLines &) = delete;
  JsonLines &operator=(const JsonLines &) = delete;
  ~JsonLines();
  // False with errno set when the file cannot be created.
  bool open(const std::string &path);
  bool is_open() const { return f_ != nullptr; }
  void write(const JsonObject &o);
  // False with errno set when anything failed to be written.
  bool close();
  const std::string &path() const { return path_; }

 private:
  std::mutex m_;
  FILE *f_ = nullptr;
  bool failed_ = false;
  int err_ = 0;
  std::string path_;
};

// What became of one input: the fields of a report line.
struct FileReport {
  std::string path, output;
  int status = 0;
  uint64_t bytes_in = 0, bytes_out = 0, characters = 0;
  uint64_t unmappable = 0, transliterated = 0, illegal = 0, non_identical = 0;
  bool have_first_unmappable = false, have_first_illegal = false;
  std::string first_unmappable, first_unmappable_at;  // "U+00A9", "byte offset 7"
  std::string first_illegal, first_illegal_at;        // "c3 28", "byte offset 4"
  std::string error;                                  // the messages of a file that failed, without "hkconv: "
  std::string skipped;                                // why it was not converted ("exists", "symbolic link")

  JsonObject json() const;
};

}  // namespace hkconv

#endif
