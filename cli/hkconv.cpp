// hkconv: converts text to Big5-HKSCS-2008 through the project's module,
// in the manner of iconv(1). Input in an encoding that no module reads is
// first turned into UCS-4BE by the C library's iconv(3). Memory is a few
// fixed buffers whatever the input size.
#include <fcntl.h>
#include <getopt.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/hkiconv.h"

#ifndef HKCONV_VERSION
#define HKCONV_VERSION "unknown"
#endif

namespace {

constexpr int EXIT_ILLEGAL = 1;
constexpr int EXIT_TROUBLE = 2;

// Thrown after the message has been printed; main cleans up and exits.
struct Exit {
  int code;
};

const char *prog = "hkconv";

// Pending in-place output: removed if the run is interrupted or fails.
char temp_path[PATH_MAX];

void remove_temp_on_signal(int sig) {
  if (temp_path[0]) unlink(temp_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

bool progress_line_open = false;
bool reader_gone = false;

void end_progress_line() {
  if (progress_line_open) {
    fputc('\n', stderr);
    progress_line_open = false;
  }
}

[[noreturn]] void fail(int code, const std::string &msg) {
  end_progress_line();
  fprintf(stderr, "%s: %s\n", prog, msg.c_str());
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

std::string name_key(const std::string &name) {
  std::string k;
  for (char c : name)
    if (c != '-' && c != '_' && c != ':' && c != '.' && c != ' ') k.push_back(c >= 'a' && c <= 'z' ? char(c - 32) : c);
  return k;
}

enum class Illegal { error, discard, replace, hex };
enum class Unmappable { replace, discard, hex, transliterate };

struct Options {
  std::string from = "UCS-4BE";
  std::string to = "BIG5-HKSCS2008";
  std::string output;
  bool have_output = false;
  Illegal illegal = Illegal::error;
  Unmappable unmappable = Unmappable::replace;
  int restore = 0;
  bool list = false, stats = false, progress = false;
  std::string module_dir;
  bool have_module_dir = false;
  size_t buffer_size = 64 * 1024;
  std::vector<std::string> inputs;

  int flags() const {
    int f = restore;
    switch (illegal) {
      case Illegal::error: break;
      case Illegal::discard: f |= ILLEGAL_DISCARD; break;
      case Illegal::replace: f |= ILLEGAL_REPLACE_CHARS; break;
      case Illegal::hex: f |= ILLEGAL_REPLACE_HEX; break;
    }
    switch (unmappable) {
      case Unmappable::replace: break;
      case Unmappable::discard: f |= NON_ID_DISCARD; break;
      case Unmappable::hex: f |= NON_ID_REPLACE_HEX; break;
      case Unmappable::transliterate: f |= NON_ID_TRANSLITERATE; break;
    }
    return f;
  }
  const char *module_dir_arg() const { return have_module_dir ? module_dir.c_str() : nullptr; }
};

void usage(FILE *f) {
  fprintf(f,
          "Usage: %s [OPTION]... [FILE]...\n"
          "Convert text to Big5-HKSCS-2008. With no FILE, or when FILE is -, read standard input.\n"
          "\n"
          "  -f, --from-code=NAME     input encoding (default UCS-4BE); any encoding the C\n"
          "                           library's iconv knows, e.g. UTF-8, UTF-16, GB18030\n"
          "  -t, --to-code=NAME       output encoding (default BIG5-HKSCS2008)\n"
          "  -o, --output=FILE        write to FILE instead of standard output; FILE may be\n"
          "                           one of the inputs (it is replaced when done)\n"
          "  -c                       drop what cannot be converted (both discard policies)\n"
          "      --illegal=POLICY     illegal input: error (default), discard, replace (\"?\"),\n"
          "                           hex (\"IL--\" and two hex digits per byte)\n"
          "      --unmappable=POLICY  characters Big5-HKSCS-2008 lacks: replace (\"?\", default),\n"
          "                           discard, hex (\"NI--XX\" per byte), transliterate\n"
          "      --restore-hex=LIST   turn \"IL--XX\" and/or \"NI--XX\" strings in the input back\n"
          "                           into bytes; LIST: illegal, non-identical, all\n"
          "  -l, --list               list the conversions of the module directory\n"
          "      --stats              print characters read, bytes written and the count of\n"
          "                           non-identical conversions on standard error\n"
          "      --progress           show a progress bar on standard error\n"
          "      --module-dir=DIR     load conversion modules from DIR\n"
          "      --buffer-size=N      read N bytes at a time (default 65536)\n"
          "  -h, --help               show this help and exit\n"
          "  -V, --version            show the version and exit\n"
          "\n"
          "Exit status: 0 success, 1 illegal input, 2 trouble (bad option, missing module,\n"
          "unreadable file, write error).\n",
          prog);
}

Options parse(int argc, char **argv) {
  enum { OPT_ILLEGAL = 256, OPT_UNMAPPABLE, OPT_RESTORE, OPT_STATS, OPT_PROGRESS, OPT_MODDIR, OPT_BUFSIZE };
  static const option longopts[] = {
      {"from-code", required_argument, nullptr, 'f'},
      {"to-code", required_argument, nullptr, 't'},
      {"output", required_argument, nullptr, 'o'},
      {"list", no_argument, nullptr, 'l'},
      {"illegal", required_argument, nullptr, OPT_ILLEGAL},
      {"unmappable", required_argument, nullptr, OPT_UNMAPPABLE},
      {"restore-hex", required_argument, nullptr, OPT_RESTORE},
      {"stats", no_argument, nullptr, OPT_STATS},
      {"progress", no_argument, nullptr, OPT_PROGRESS},
      {"module-dir", required_argument, nullptr, OPT_MODDIR},
      {"buffer-size", required_argument, nullptr, OPT_BUFSIZE},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":f:t:o:clhV", longopts, nullptr)) != -1) {
    std::string arg = optarg ? optarg : "";
    switch (c) {
      case 'f': o.from = arg; break;
      case 't': o.to = arg; break;
      case 'o':
        o.output = arg;
        o.have_output = true;
        break;
      case 'c':
        o.illegal = Illegal::discard;
        o.unmappable = Unmappable::discard;
        break;
      case 'l': o.list = true; break;
      case OPT_ILLEGAL:
        if (arg == "error") o.illegal = Illegal::error;
        else if (arg == "discard") o.illegal = Illegal::discard;
        else if (arg == "replace") o.illegal = Illegal::replace;
        else if (arg == "hex") o.illegal = Illegal::hex;
        else fail(EXIT_TROUBLE, "invalid --illegal policy '" + arg + "' (use error, discard, replace or hex)");
        break;
      case OPT_UNMAPPABLE:
        if (arg == "replace") o.unmappable = Unmappable::replace;
        else if (arg == "discard") o.unmappable = Unmappable::discard;
        else if (arg == "hex") o.unmappable = Unmappable::hex;
        else if (arg == "transliterate") o.unmappable = Unmappable::transliterate;
        else
          fail(EXIT_TROUBLE,
               "invalid --unmappable policy '" + arg + "' (use replace, discard, hex or transliterate)");
        break;
      case OPT_RESTORE: {
        o.restore = 0;
        size_t start = 0;
        for (;;) {
          size_t comma = arg.find(',', start);
          std::string item = arg.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
          if (item == "illegal") o.restore |= ILLEGAL_RESTORE_HEX;
          else if (item == "non-identical") o.restore |= NON_ID_RESTORE_HEX;
          else if (item == "all") o.restore |= ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;
          else
            fail(EXIT_TROUBLE, "invalid --restore-hex item '" + item + "' (use illegal, non-identical or all)");
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
        break;
      }
      case OPT_STATS: o.stats = true; break;
      case OPT_PROGRESS: o.progress = true; break;
      case OPT_MODDIR:
        o.module_dir = arg;
        o.have_module_dir = true;
        break;
      case OPT_BUFSIZE: {
        char *end;
        errno = 0;
        unsigned long long n = strtoull(arg.c_str(), &end, 10);
        if (arg.empty() || *end || errno || arg[0] == '-' || n == 0 || n > (1ull << 24))
          fail(EXIT_TROUBLE, "invalid --buffer-size '" + arg + "' (use 1 to 16777216)");
        o.buffer_size = n;
        break;
      }
      case 'h':
        usage(stdout);
        throw Exit{0};
      case 'V':
        printf("hkconv (hkiconv) %s\n", HKCONV_VERSION);
        throw Exit{0};
      case ':':
        fail(EXIT_TROUBLE, std::string("option '") + argv[optind - 1] + "' needs an argument (see " + prog +
                               " --help)");
      default:
        if (optopt && optopt < 256)
          fail(EXIT_TROUBLE, std::string("unknown option '-") + char(optopt) + "' (see " + prog + " --help)");
        fail(EXIT_TROUBLE, std::string("unknown option '") + argv[optind - 1] + "' (see " + prog + " --help)");
    }
  }
  for (int i = optind; i < argc; ++i) o.inputs.emplace_back(argv[i]);
  if (o.inputs.empty()) o.inputs.emplace_back("-");
  return o;
}

// Buffered output through one fixed buffer.
class Output {
 public:
  Output(int fd, std::string name, size_t cap) : fd_(fd), name_(std::move(name)), buf_(cap) {}
  char *pos() { return buf_.data() + used_; }
  size_t room() const { return buf_.size() - used_; }
  size_t capacity() const { return buf_.size(); }
  void advance_to(const char *p) { used_ = size_t(p - buf_.data()); }
  uint64_t written() const { return written_ + used_; }
  void drain() {
    size_t off = 0;
    while (off < used_) {
      ssize_t n = write(fd_, buf_.data() + off, used_ - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EPIPE) {  // the reader went away: end quietly
          reader_gone = true;
          throw Exit{0};
        }
        fail(EXIT_TROUBLE, "write error on " + name_ + ": " + errstr(errno));
      }
      off += size_t(n);
    }
    written_ += used_;
    used_ = 0;
  }

 private:
  int fd_;
  std::string name_;
  std::vector<char> buf_;
  size_t used_ = 0;
  uint64_t written_ = 0;
};

class Progress {
 public:
  void start(const std::string &name, uint64_t size, bool enabled) {
    name_ = name;
    size_ = size;
    on_ = enabled && size > 0;
    last_ = -1;
    done_ = 0;
    if (on_) draw();
  }
  void add(uint64_t n) {
    if (!on_) return;
    done_ += n;
    draw();
  }
  void finish() {
    if (!on_) return;
    done_ = size_;
    draw();
    end_progress_line();
    on_ = false;
  }

 private:
  void draw() {
    int pct = int(done_ >= size_ ? 100 : done_ * 100 / size_);
    if (pct == last_) return;
    last_ = pct;
    char bar[41];
    int full = pct * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < full ? '#' : '.';
    bar[40] = 0;
    fprintf(stderr, "\r%s: [%s] %3d%% %s", prog, bar, pct, name_.c_str());
    fflush(stderr);
    progress_line_open = true;
  }
  std::string name_;
  uint64_t size_ = 0, done_ = 0;
  int last_ = -1;
  bool on_ = false;
};

struct InputFile {
  std::string arg;   // as given
  std::string name;  // for messages
  bool is_stdin;
  struct stat st;
};

// Code unit of an input encoding, for stepping over bytes that the C
// library's iconv rejects without losing alignment.
size_t code_unit(const std::string &from) {
  std::string k = name_key(from);
  if (k.rfind("UTF16", 0) == 0 || k.rfind("UCS2", 0) == 0) return 2;
  if (k.rfind("UTF32", 0) == 0 || k.rfind("UCS4", 0) == 0) return 4;
  return 1;
}

class Converter {
 public:
  Converter(const Options &o, hk_iconv_t cd, iconv_t gcd, bool ucs4_module, Output &out)
      : opt_(o), cd_(cd), gcd_(gcd), ucs4_module_(ucs4_module), out_(out), unit_(code_unit(o.from)),
        utf8_(name_key(o.from) == "UTF8") {
    in_cap_ = o.buffer_size + 64;
    in_.resize(in_cap_);
    if (gcd_ != iconv_t(-1)) {
      ucs_cap_ = std::max<size_t>(64, o.buffer_size * 4);
      ucs_.resize(ucs_cap_);
    }
  }

  static size_t output_size_for(size_t buffer_size) {
    // A UCS-4 character can grow to 24 output bytes (a hexadecimal
    // replacement); sized so that a whole input buffer never meets E2BIG.
    return 6 * std::max<size_t>(buffer_size + 64, std::max<size_t>(64, buffer_size * 4)) + 1024;
  }

  // Converts one input file; returns normally or throws Exit.
  void run(const InputFile &f) {
    file_ = &f;
    int fd = 0;
    if (!f.is_stdin) {
      fd = open(f.arg.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) fail(EXIT_TROUBLE, "cannot open " + f.name + ": " + errstr(errno));
    }
    struct FdCloser {
      int fd;
      bool own;
      ~FdCloser() {
        if (own) close(fd);
      }
    } closer{fd, !f.is_stdin};
    fd_ = fd;
    interactive_ = !S_ISREG(f.st.st_mode);
    progress_.start(f.name, S_ISREG(f.st.st_mode) ? uint64_t(f.st.st_size) : 0, opt_.progress);
    ucs_chars_in_file_ = 0;
    if (gcd_ != iconv_t(-1)) {
      iconv(gcd_, nullptr, nullptr, nullptr, nullptr);
      run_through_libc();
    } else {
      run_direct();
    }
    flush_module();
    progress_.finish();
  }

  uint64_t chars_read() const { return module_in_bytes_ / 4; }
  uint64_t nonid() const { return nonid_bytes_ / 4; }

 private:
  size_t read_some(char *p, size_t n) {
    for (;;) {
      ssize_t r = read(fd_, p, n);
      if (r >= 0) {
        progress_.add(uint64_t(r));
        return size_t(r);
      }
      if (errno != EINTR) fail(EXIT_TROUBLE, "read error on " + file_->name + ": " + errstr(errno));
    }
  }

  // UCS-4BE or other module input straight from the file.
  void run_direct() {
    size_t carry = 0;
    uint64_t off = 0;  // file offset of in_[0]
    for (;;) {
      size_t n = read_some(in_.data() + carry, std::min(opt_.buffer_size, in_cap_ - carry));
      bool eof = n == 0;
      size_t avail = carry + n;
      size_t take = avail;
      // Whole characters only, so that every call returns its count.
      if (!eof && ucs4_module_) take -= avail % 4;
      size_t used = feed_module(in_.data(), take, off, true);
      if (eof) {
        if (used < avail) trailing_incomplete(reinterpret_cast<unsigned char *>(in_.data()) + used, avail - used,
                                              off + used);
        return;
      }
      carry = avail - used;
      memmove(in_.data(), in_.data() + used, carry);
      off += used;
      if (carry == in_cap_) fail(EXIT_TROUBLE, file_->name + ": character longer than the input buffer");
      if (interactive_) out_.drain();
    }
  }

  // Any other encoding: the C library's iconv makes UCS-4BE first.
  void run_through_libc() {
    size_t carry = 0, ucs_fill = 0;
    uint64_t off = 0;  // file offset of in_[0]
    for (;;) {
      size_t n = read_some(in_.data() + carry, std::min(opt_.buffer_size, in_cap_ - carry));
      bool eof = n == 0;
      char *ip = in_.data();
      size_t il = carry + n;
      while (il > 0) {
        char *op = ucs_.data() + ucs_fill;
        size_t ol = ucs_cap_ - ucs_fill;
        size_t r = iconv(gcd_, &ip, &il, &op, &ol);
        int err = errno;
        ucs_fill = pass_ucs(size_t(op - ucs_.data()));
        if (r != size_t(-1)) break;
        if (err == E2BIG) continue;
        if (err == EINVAL) break;  // character cut by the read: carried over
        if (err != EILSEQ) fail(EXIT_TROUBLE, file_->name + ": conversion from " + opt_.from + ": " + errstr(err));
        uint64_t at = off + uint64_t(ip - in_.data());
        size_t k = std::min(unit_, il);
        size_t shown = utf8_ ? utf8_span(reinterpret_cast<unsigned char *>(ip), il) : k;
        if (opt_.illegal == Illegal::error)
          illegal_stop("illegal input at byte offset " + std::to_string(at) + ": " +
                       hex_bytes(reinterpret_cast<unsigned char *>(ip), shown));
        replace_bytes(reinterpret_cast<unsigned char *>(ip), k);
        ip += k;
        il -= k;
      }
      if (eof) {
        if (il > 0) trailing_incomplete(reinterpret_cast<unsigned char *>(ip), il, off + uint64_t(ip - in_.data()));
        for (;;) {
          char *op = ucs_.data() + ucs_fill;
          size_t ol = ucs_cap_ - ucs_fill;
          size_t r = iconv(gcd_, nullptr, nullptr, &op, &ol);
          int err = errno;
          ucs_fill = pass_ucs(size_t(op - ucs_.data()));
          if (r != size_t(-1) || err != E2BIG) break;
        }
        if (ucs_fill) fail(EXIT_TROUBLE, file_->name + ": incomplete character after conversion from " + opt_.from);
        return;
      }
      carry = il;
      off += uint64_t(ip - in_.data());
      memmove(in_.data(), ip, carry);
      if (carry == in_cap_) fail(EXIT_TROUBLE, file_->name + ": character longer than the input buffer");
      if (interactive_) out_.drain();
    }
  }

  // Hands len bytes of UCS-4BE from ucs_ to the module; returns what is left.
  size_t pass_ucs(size_t len) {
    size_t used = feed_module(ucs_.data(), len, ucs_chars_in_file_ * 4, false);
    ucs_chars_in_file_ += used / 4;
    memmove(ucs_.data(), ucs_.data() + used, len - used);
    return len - used;
  }

  // Converts [p, p+len) through the module. Returns the bytes consumed; less
  // than len only when the input ends inside a character (EINVAL).
  size_t feed_module(char *p, size_t len, uint64_t pos, bool file_offsets) {
    size_t done = 0;
    while (len > 0) {
      if (out_.room() < 6 * len + 256) out_.drain();
      char *ip = p, *op = out_.pos();
      size_t il = len, ol = out_.room();
      size_t r = hk_iconv(cd_, &ip, &il, &op, &ol);
      int err = errno;
      out_.advance_to(op);
      size_t used = len - il;
      module_in_bytes_ += used;
      done += used;
      p += used;
      len = il;
      pos += used;
      if (r != size_t(-1)) {
        nonid_bytes_ += r;
        continue;
      }
      if (err == E2BIG) {
        if (used == 0 && out_.room() == out_.capacity()) fail(EXIT_TROUBLE, "output buffer too small");
        out_.drain();
        continue;
      }
      if (err == EINVAL) return done;
      if (err == EILSEQ) {
        size_t shown = std::min<size_t>(len, 4);
        std::string where = file_offsets ? "at byte offset " + std::to_string(pos)
                                         : "at character " + std::to_string(pos / 4) + " (after conversion from " +
                                               opt_.from + " to UCS-4BE)";
        illegal_stop("illegal input " + where + ": " + hex_bytes(reinterpret_cast<unsigned char *>(p), shown));
      }
      fail(EXIT_TROUBLE, file_->name + ": " + hk_iconv_strerror());
    }
    return done;
  }

  void flush_module() {
    for (;;) {
      if (out_.room() < 1024) out_.drain();
      char *op = out_.pos();
      size_t ol = out_.room();
      size_t r = hk_iconv(cd_, nullptr, nullptr, &op, &ol);
      int err = errno;
      out_.advance_to(op);
      if (r != size_t(-1)) return;
      if (err != E2BIG || out_.room() == out_.capacity())
        fail(EXIT_TROUBLE, std::string("flush: ") + hk_iconv_strerror());
      out_.drain();
    }
  }

  // Bytes that never became a character: the illegal-input policy applies
  // here, as the module's own policy does to what it reads.
  void replace_bytes(const unsigned char *p, size_t n) {
    if (opt_.illegal == Illegal::discard || n == 0) return;
    std::string text;
    if (opt_.illegal == Illegal::replace) {
      text = "?";
    } else {
      static const char digits[] = "0123456789ABCDEF";
      for (size_t i = 0; i < n; ++i) {
        text += "IL--";
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
      }
    }
    // Write out what the module holds back so the order stays, and keep the
    // restore flags from reading our own replacement as a hex string.
    flush_module();
    int flags = 0;
    hk_iconvctl(cd_, CTL_GET_FLAGS, &flags);
    int plain = flags & ~(ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX);
    hk_iconvctl(cd_, CTL_SET_FLAGS, &plain);
    std::vector<char> ucs;
    for (char c : text) {
      ucs.insert(ucs.end(), {0, 0, 0, c});
    }
    uint64_t before = module_in_bytes_;
    feed_module(ucs.data(), ucs.size(), 0, false);
    module_in_bytes_ = before;
    hk_iconvctl(cd_, CTL_SET_FLAGS, &flags);
  }

  void trailing_incomplete(const unsigned char *p, size_t n, uint64_t off) {
    if (opt_.illegal == Illegal::error || !ucs4_module_)
      illegal_stop("incomplete character at end of input at byte offset " + std::to_string(off) + ": " +
                   hex_bytes(p, n));
    replace_bytes(p, n);
  }

  [[noreturn]] void illegal_stop(const std::string &what) {
    // Keep everything converted before the fault, including what the module
    // still holds back.
    flush_module();
    out_.drain();
    fail(EXIT_ILLEGAL, file_->name + ": " + what);
  }

  static size_t utf8_span(const unsigned char *p, size_t n) {
    size_t k = 1;
    while (k < n && k < 4 && (p[k] & 0xC0) == 0x80) ++k;
    return k;
  }

  const Options &opt_;
  hk_iconv_t cd_;
  iconv_t gcd_;
  bool ucs4_module_;
  Output &out_;
  size_t unit_;
  bool utf8_;
  std::vector<char> in_, ucs_;
  size_t in_cap_ = 0, ucs_cap_ = 0;
  const InputFile *file_ = nullptr;
  int fd_ = 0;
  bool interactive_ = false;
  Progress progress_;
  uint64_t module_in_bytes_ = 0, nonid_bytes_ = 0, ucs_chars_in_file_ = 0;
};

int list_one(const char *from, const char *to, const char *path, void *) {
  printf("%s -> %s\t%s\n", from, to, path);
  return 0;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int run(int argc, char **argv) {
  Options opt = parse(argc, argv);

  if (opt.list) {
    int n = hk_iconv_list(opt.module_dir_arg(), list_one, nullptr);
    if (n < 0) fail(EXIT_TROUBLE, hk_iconv_strerror());
    if (n == 0) fail(EXIT_TROUBLE, "no conversion modules found");
    if (fflush(stdout) != 0 && errno != EPIPE) fail(EXIT_TROUBLE, "write error: " + errstr(errno));
    return 0;
  }

  // The conversion: a module for the pair itself, or the C library's iconv
  // into UCS-4BE followed by the UCS-4BE module.
  hk_iconv_t cd = hk_iconv_open_ex(opt.to.c_str(), opt.from.c_str(), opt.flags(), opt.module_dir_arg());
  iconv_t gcd = iconv_t(-1);
  if (!cd) {
    if (errno != EINVAL) fail(EXIT_TROUBLE, hk_iconv_strerror());
    gcd = iconv_open("UCS-4BE", opt.from.c_str());
    if (gcd == iconv_t(-1)) fail(EXIT_TROUBLE, "unknown input encoding '" + opt.from + "'");
    cd = hk_iconv_open_ex(opt.to.c_str(), "UCS-4BE", opt.flags(), opt.module_dir_arg());
    if (!cd) {
      iconv_close(gcd);
      fail(EXIT_TROUBLE, hk_iconv_strerror());
    }
  }
  struct Closer {
    hk_iconv_t cd;
    iconv_t *gcd;
    ~Closer() {
      hk_iconv_close(cd);
      if (*gcd != iconv_t(-1)) iconv_close(*gcd);
    }
  } closer{cd, &gcd};
  const char *mpath = hk_iconv_module_path(cd);
  const char *base = strrchr(mpath, '/');
  bool ucs4_module = strncmp(base ? base + 1 : mpath, "UCS-4BE@", 8) == 0;

  // Every input must be readable before anything is written.
  std::vector<InputFile> inputs;
  for (const std::string &a : opt.inputs) {
    InputFile f{a, a == "-" ? "standard input" : a, a == "-", {}};
    if (f.is_stdin) {
      if (fstat(0, &f.st) != 0) fail(EXIT_TROUBLE, "standard input: " + errstr(errno));
    } else {
      int fd = open(a.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) fail(EXIT_TROUBLE, "cannot open " + a + ": " + errstr(errno));
      int ok = fstat(fd, &f.st);
      int err = errno;
      close(fd);
      if (ok != 0) fail(EXIT_TROUBLE, "cannot read " + a + ": " + errstr(err));
    }
    if (S_ISDIR(f.st.st_mode)) fail(EXIT_TROUBLE, "cannot read " + f.name + ": " + errstr(EISDIR));
    inputs.push_back(std::move(f));
  }

  int out_fd = 1;
  std::string out_name = "standard output";
  std::string final_path;  // set when writing through a temporary file
  if (opt.have_output) {
    out_name = opt.output;
    struct stat st;
    bool exists = stat(opt.output.c_str(), &st) == 0;
    bool is_input = false;
    for (const InputFile &f : inputs) is_input |= exists && S_ISREG(st.st_mode) && same_file(st, f.st);
    if (is_input) {
      // Converting a file onto itself: write beside it, replace it at the end
      // (the file itself, not a symbolic link that leads to it).
      char *real = realpath(opt.output.c_str(), nullptr);
      if (!real) fail(EXIT_TROUBLE, "cannot resolve " + opt.output + ": " + errstr(errno));
      final_path = real;
      free(real);
      std::string dir = "/", name = final_path;
      if (size_t slash = final_path.rfind('/'); slash != std::string::npos) {
        dir = slash ? final_path.substr(0, slash) : "/";
        name = final_path.substr(slash + 1);
      }
      std::string tmpl = dir + "/." + name + ".hkconv-XXXXXX";
      if (tmpl.size() >= sizeof temp_path) fail(EXIT_TROUBLE, "output path too long: " + opt.output);
      char path[PATH_MAX];
      memcpy(path, tmpl.c_str(), tmpl.size() + 1);
      out_fd = mkstemp(path);
      if (out_fd < 0) fail(EXIT_TROUBLE, "cannot create a temporary file in " + dir + ": " + errstr(errno));
      memcpy(temp_path, path, tmpl.size() + 1);
      // Best effort: the replacement keeps the owner and mode of the original.
      if (fchown(out_fd, st.st_uid, st.st_gid) != 0) {
      }
      fchmod(out_fd, st.st_mode & 07777);
    } else {
      out_fd = open(opt.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (out_fd < 0) fail(EXIT_TROUBLE, "cannot open " + opt.output + ": " + errstr(errno));
    }
  } else {
    struct stat st;
    if (fstat(1, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      for (const InputFile &f : inputs)
        if (same_file(st, f.st)) fail(EXIT_TROUBLE, "input file " + f.name + " is also the output");
    }
  }

  Output out(out_fd, out_name, Converter::output_size_for(opt.buffer_size));
  Converter conv(opt, cd, gcd, ucs4_module, out);
  int code = 0;
  try {
    for (const InputFile &f : inputs) conv.run(f);
    out.drain();
  } catch (const Exit &e) {
    code = e.code;
  }
  if (code != 0 && !final_path.empty()) {
    unlink(temp_path);
    temp_path[0] = 0;
    fprintf(stderr, "%s: %s left unchanged\n", prog, opt.output.c_str());
  }
  if ((code == 0 && !reader_gone) || code == EXIT_ILLEGAL) {
    if (opt.stats)
      fprintf(stderr, "%s: characters read: %" PRIu64 ", bytes written: %" PRIu64 ", non-identical: %" PRIu64 "\n",
              prog, conv.chars_read(), out.written(), conv.nonid());
  }
  if (out_fd != 1) {
    if (close(out_fd) != 0 && code == 0) {
      fprintf(stderr, "%s: write error on %s: %s\n", prog, out_name.c_str(), strerror(errno));
      code = EXIT_TROUBLE;
    }
  }
  if (!final_path.empty() && temp_path[0]) {
    if (code == 0 && rename(temp_path, final_path.c_str()) != 0) {
      fprintf(stderr, "%s: cannot replace %s: %s\n", prog, final_path.c_str(), strerror(errno));
      code = EXIT_TROUBLE;
    }
    if (code != 0) unlink(temp_path);
    temp_path[0] = 0;
  }
  return code;
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, remove_temp_on_signal);
  try {
    return run(argc, argv);
  } catch (const Exit &e) {
    if (temp_path[0]) unlink(temp_path);
    return e.code;
  }
}
