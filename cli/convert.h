// The conversion of one input after another: a module for the pair, and the
// C library's iconv(3) before it (another input encoding into UTF-8) or
// after it (decoded UTF-8 into another output encoding).
#ifndef HKCONV_CONVERT_H
#define HKCONV_CONVERT_H

#include <iconv.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "host/hkiconv.h"

namespace hkconv {

// What the module reads.
enum class ModuleInput { ucs4, utf8, other };

struct Route {
  hk_iconv_t cd = nullptr;
  iconv_t before = iconv_t(-1);  // the user's encoding into UTF-8
  iconv_t after = iconv_t(-1);   // UTF-8 into the user's encoding
  ModuleInput input = ModuleInput::other;
  bool encodes = false;  // the module writes Big5-HKSCS-2008: characters it lacks are counted and located
  size_t unit = 1;       // code unit of the input encoding before the C library, for stepping over bad bytes

  Route() = default;
  Route(const Route &) = delete;
  Route &operator=(const Route &) = delete;
  ~Route();
};

// The module, and the C library's part where needed; fails with one line.
std::unique_ptr<Route> open_route(const Options &o);

struct InputFile {
  std::string arg;   // as given
  std::string name;  // for messages
  bool is_stdin = false;
  int fd = -1;
  struct stat st {};
  std::string error;  // why it cannot be read, if so
};

// Characters the output encoding lacks, over the whole run.
struct Unmapped {
  uint64_t count = 0;
  bool have_first = false;
  uint32_t first_cp = 0;
  std::string first_where;  // "byte offset 4 of in.txt"
};

class Converter {
 public:
  Converter(const Options &o, Route &route, Output &out, Progress &progress);
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  ~Converter();
  // One input; returns normally or throws Exit.
  void convert(const InputFile &f);

  const Unmapped &unmapped() const { return unmapped_; }
  uint64_t chars_read() const { return chars_read_; }
  uint64_t nonid() const { return route_.encodes ? unmapped_.count : nonid_bytes_; }

 private:
  // Where the module's input comes from, for messages: the file itself, or
  // a batch of UTF-8 that the C library made from a stretch of the file.
  struct Origin {
    const char *base = nullptr;  // module input at file_offset (direct) or the batch's UTF-8
    uint64_t file_offset = 0;
    const char *batch_in = nullptr;  // the file's bytes of the batch (through the C library)
    size_t batch_len = 0;
  };
  struct Spot {
    uint64_t offset;
    std::string bytes;  // as "c3 28"
    std::string raw;
  };

  size_t read_some(char *p, size_t n);
  // The next batch after the carry bytes kept at the buffer's start.
  size_t read_batch(size_t carry);
  void run_direct();
  void run_through_libc();
  size_t whole_characters(const char *p, size_t n) const;
  void pass_libc(size_t len);

  size_t feed(const char *p, size_t len);
  size_t piece_size(const char *p, size_t len);
  void count_read(const char *p, size_t n);
  void flush_module();
  void replace_bytes(const unsigned char *p, size_t n);
  void trailing_incomplete(const unsigned char *p, size_t n, uint64_t off);
  [[noreturn]] void illegal_stop(const std::string &what);

  Spot spot(const char *q, size_t avail);
  uint64_t libc_prefix(size_t chars);
  std::string where(const Spot &s) const;

  void non_identical(const char *q, size_t len, size_t reported, size_t out_before);
  void stop_or_note_first(const char *q, size_t at, size_t len, size_t out_before);
  std::vector<uint32_t> code_points(const char *q, size_t len, std::vector<size_t> *offsets) const;
  std::string context_of(const std::string &context, const char *p, size_t n) const;
  size_t twin_count(const std::string &context, const char *p, size_t n, std::string *out);
  size_t append_ucs4(const char *p, size_t n);
  size_t probe_count(const std::string &context, const char *p, size_t n);
  size_t first_lacking(const std::string &context, const char *p, size_t n);
  hk_iconv_t companion(hk_iconv_t *slot, const char *fromcode);

  char *target_pos();
  size_t target_room();
  size_t target_capacity();
  void target_advance(char *p);
  void target_drain();
  void after_pass();
  void after_flush();
  void after_unmappable(const char *p, size_t len);
  void after_write(const std::string &utf8);

  const Options &opt_;
  Route &route_;
  Output &out_;
  Progress &progress_;
  Buffer in_, libc_out_, mid_;
  const InputFile *file_ = nullptr;
  bool interactive_ = false;
  Origin origin_;
  std::string head_;  // the file's first bytes, for a byte-order mark
  std::string tail_;  // the last module input before the current call, whole characters
  hk_iconv_t twin_ = nullptr, probe_ = nullptr;
  std::vector<char> probe_in_, probe_out_;
  size_t probe_len_ = 0;
  iconv_t locator_ = iconv_t(-1);
  Unmapped unmapped_;
  uint64_t chars_read_ = 0, nonid_bytes_ = 0, decoded_chars_ = 0;
};

}  // namespace hkconv

#endif
