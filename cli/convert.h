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

#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "host/hkiconv.h"

namespace hkconv {

struct Route {
  hk_iconv_t cd = nullptr;
  iconv_t before = iconv_t(-1);   // the user's encoding into UCS-4BE (then UTF-8 for the module)
  iconv_t after = iconv_t(-1);    // UTF-8 into the user's encoding
  hk_iconv_description_t desc{};  // what the host says the module's conversion is
  bool reports = false;           // the module says what became of each character
  size_t unit = 1;                // code unit of the input encoding before the C library, for stepping over bad bytes

  // The module writes Big5-HKSCS-2008: characters it lacks are counted and located.
  bool encodes() const { return desc.encodes != 0; }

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
  // A stretch of the file read with pread (parallel pieces): range_len bytes
  // at range_at, its offsets in messages counted from range_offset, the
  // characters decoded before it from decoded_base.
  bool ranged = false;
  uint64_t range_at = 0, range_len = 0, range_offset = 0, decoded_base = 0;
};

// Characters without a code, or illegal sequences, over the whole run.
struct Lost {
  uint64_t count = 0;
  uint64_t transliterated = 0;  // of the characters without a code
  bool have_first = false;
  uint32_t first_cp = 0;    // a character without a code
  std::string first_bytes;  // illegal input, as "c3 28"
  std::string first_where;  // "byte offset 4 of in.txt"
};

// What a --compat profile let through over the whole run.
struct Allowed {
  uint64_t count = 0;
  bool have_first = false;
  uint32_t first_cp = 0;
  std::string first_bytes;  // as "a3 e1"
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

  const Lost &unmapped() const { return unmapped_; }
  const Lost &illegal() const { return illegal_; }
  const Allowed &web() const { return web_; }
  const Allowed &eudc() const { return eudc_; }
  // --unmappable=error stopped the run: its message said it all.
  bool stopped_at_unmappable() const { return stopped_at_unmappable_; }
  uint64_t chars_read() const { return chars_read_; }
  // The module reports what became of each character; without it hkconv has
  // only the host's count of input bytes without a code.
  bool reported() const { return route_.reports; }
  uint64_t unreported_nonid() const { return route_.reports ? 0 : nonid_bytes_; }
  uint64_t nonid() const { return route_.encodes() ? unmapped_.count : nonid_bytes_; }
  uint64_t decoded_chars() const { return decoded_chars_; }
  // Adds the counts of a piece of the same file that follows what this one
  // has converted (cli/parallel.cpp); the first places stay the earliest.
  void merge(const Converter &piece);

 private:
  // Where the module's input comes from, for messages: the file itself, or
  // a batch that the C library made from a stretch of the file.
  struct Origin {
    const char *base = nullptr;  // module input at file_offset (direct) or a piece of the batch's UTF-8
    uint64_t file_offset = 0;
    const char *batch_in = nullptr;  // the file's bytes of the batch (through the C library)
    size_t batch_len = 0;
    size_t chars_before = 0;  // characters of the batch before base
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
  void pass_ucs(size_t len);

  size_t feed(const char *p, size_t len);
  size_t piece_size(size_t len);
  void take_report(hk_iconv_t cd, const char *p, size_t out_before, hk_iconv_report_t *rep);
  bool recounts() const;
  void keep_counts(bool recount);
  void pass_call(bool recount, const char *in, size_t len, size_t out_before);
  void recount_to_stop(size_t out_len, size_t char_len);
  void take_allowed(const char *p, uint64_t count, const hk_iconv_spot_t &first, Allowed *a);
  void flush_module();
  void replace_bytes(const unsigned char *p, size_t n, uint64_t offset);
  void trailing_incomplete(const unsigned char *p, size_t n, uint64_t off);
  [[noreturn]] void illegal_stop(const std::string &what);
  [[noreturn]] void unmappable_stop(uint32_t cp, const Spot &s);

  Spot spot(const char *q, const unsigned char *bytes, size_t n);
  Spot batch_spot(size_t k);
  uint64_t libc_prefix(size_t chars);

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
  Buffer in_, ucs_, utf8_, mid_;
  const InputFile *file_ = nullptr;
  bool interactive_ = false;
  bool replacing_ = false;  // feeding hkconv's own replacement for illegal input
  bool stopped_at_unmappable_ = false;
  Origin origin_;
  std::string head_;  // the file's first bytes, for a byte-order mark
  iconv_t locator_ = iconv_t(-1);
  Lost unmapped_, illegal_;
  Allowed web_, eudc_;
  uint64_t chars_read_ = 0, nonid_bytes_ = 0, decoded_chars_ = 0;
  // Decoding into the C library's encoding under --unmappable=error: the
  // module call whose output the C library is taking (in null otherwise),
  // the counts before it, and a second decoder that recounts the call up to
  // a character the C library refuses.
  struct Counts {
    Lost illegal;
    Allowed web, eudc;
    uint64_t chars_read = 0, nonid_bytes = 0;
  };
  struct Call {
    const char *in = nullptr;
    size_t len = 0, out_before = 0;
    Counts before;
  } call_;
  hk_iconv_t recounter_ = nullptr;
  uint64_t range_read_ = 0;  // bytes of a ranged input read so far
};

}  // namespace hkconv

#endif
