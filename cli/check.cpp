// hkconv --check: one pass over each file feeds the strict decoder, the
// decoders of the profiles, the UTF-8 check and the count of codes at once,
// so that memory stays a buffer whatever the file's size.
#include "cli/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/common.h"
#include "cli/report_json.h"
#include "cli/tree.h"
#include "encodings/BIG5-HKSCS2008.h"
#include "encodings/UTF-8.h"
#include "host/hkiconv.h"

namespace hkconv {
namespace {

// One decoding of the file, from Big5-HKSCS-2008 under a profile, as far as it goes.
struct Decoding {
  hk_iconv_t cd = nullptr;
  bool failed = false;
  uint64_t at = 0;
  std::string bytes;
  bool incomplete = false;
  std::string carry;  // a lead byte the chunk ended with

  Decoding() = default;
  Decoding(const Decoding &) = delete;
  Decoding &operator=(const Decoding &) = delete;
  ~Decoding() {
    if (cd) hk_iconv_close(cd);
  }

  void open(const Options &opt, int profile) {
    cd = hk_iconv_open_ex("UTF-8", "BIG5-HKSCS2008", 0, opt.module_dir_arg());
    if (!cd) fail(EXIT_TROUBLE, hk_iconv_strerror());
    if (profile != 0 && hk_iconvctl(cd, HK_ICONV_CTL_SET_PROFILE, &profile) != 0)
      fail(EXIT_TROUBLE, std::string(hk_iconv_strerror()) + "; --check needs a module that offers --compat");
  }
  void restart() {
    hk_iconv(cd, nullptr, nullptr, nullptr, nullptr);
    failed = incomplete = false;
    at = 0;
    bytes.clear();
    carry.clear();
  }

  // The chunk that starts at file offset `offset`.
  void feed(const char *p, size_t n, uint64_t offset, std::vector<char> &scratch, std::vector<char> &out) {
    if (failed) return;
    scratch.assign(carry.begin(), carry.end());
    scratch.insert(scratch.end(), p, p + n);
    const uint64_t base = offset - carry.size();
    carry.clear();
    char *ip = scratch.data();
    size_t il = scratch.size();
    while (il > 0) {
      char *op = out.data();
      size_t ol = out.size();
      if (hk_iconv(cd, &ip, &il, &op, &ol) != size_t(-1)) break;
      if (errno == E2BIG) continue;
      if (errno == EINVAL) {
        carry.assign(ip, il);
        break;
      }
      hk_iconv_report_t rep{};
      rep.size = sizeof rep;
      const bool placed = errno == EILSEQ && hk_iconv_report(cd, HK_ICONV_CTL_REPORT_CALL, &rep) == 0;
      const size_t len = placed ? std::min<size_t>(rep.stop.len, HK_ICONV_SPOT_BYTES) : std::min<size_t>(il, 2);
      failed = true;
      at = base + uint64_t(ip - scratch.data());
      bytes = hex_bytes(reinterpret_cast<const unsigned char *>(ip), len);
      return;
    }
  }
  void end(uint64_t size) {
    if (failed || carry.empty()) return;
    failed = incomplete = true;
    at = size - carry.size();
    bytes = hex_bytes(reinterpret_cast<const unsigned char *>(carry.data()), carry.size());
  }
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
struct Utf8Check {
  bool valid = true;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;

  void feed(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n && valid; ++i) {
      const unsigned char b = p[i];
      if (need > 0) {
        if (b < lo || b > hi) valid = false;
        lo = 0x80;
        hi = 0xBF;
        --need;
        continue;
      }
      if (b < 0x80) continue;
      // The lead says how many bytes follow and where the second may lie.
      const enc::utf8::Lead lead = enc::utf8::LEADS[b];
      if (lead.len == 0) {
        valid = false;
        continue;
      }
      need = lead.len - 1;
      lo = lead.lo;
      hi = static_cast<unsigned char>(lead.lo + lead.span);
    }
  }
};

// The codes of the Hong Kong supplement, which plain Big5 lacks.
bool in_supplement(unsigned code) {
  const unsigned lead = code >> 8;
  return (lead >= 0x87 && lead <= 0xA0) || (code >= 0xC6A1 && code <= 0xC8FE) || (code >= 0xF9D6 && code <= 0xFEFE);
}

// Two-byte codes as a Big5 reader pairs the bytes.
struct CodeCount {
  int lead = -1;
  uint64_t codes = 0, supplement = 0;
  bool ascii = true;

  void feed(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char b = p[i];
      if (b >= 0x80) ascii = false;
      if (lead >= 0 && enc::big5hk::is_trail(b)) {
        const unsigned code = unsigned(lead) << 8 | b;
        ++codes;
        supplement += in_supplement(code);
        lead = -1;
        continue;
      }
      lead = b >= 0x81 && b <= 0xFE ? b : -1;
    }
  }
};

enum { STRICT, WEB, EUDC, WEB_EUDC, DECODINGS };

class Checker {
 public:
  explicit Checker(const Options &opt) : buf_(opt.buffer_size), out_(4 * opt.buffer_size + 64) {
    const int profiles[DECODINGS] = {0, HK_ICONV_PROFILE_WEB, HK_ICONV_PROFILE_EUDC,
                                     HK_ICONV_PROFILE_WEB | HK_ICONV_PROFILE_EUDC};
    for (int i = 0; i < DECODINGS; ++i) dec_[i].open(opt, profiles[i]);
  }

  CheckResult check(const std::string &arg) {
    CheckResult r;
    const bool is_stdin = arg == "-";
    r.name = is_stdin ? "standard input" : arg;
    const int fd = is_stdin ? 0 : ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      r.error = "cannot open " + arg + ": " + errstr(errno);
      return r;
    }
    for (Decoding &d : dec_) d.restart();
    Utf8Check utf8;
    CodeCount count;
    uint64_t offset = 0;
    for (;;) {
      const ssize_t n = read(fd, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.error = "cannot read " + r.name + ": " + errstr(errno);
        break;
      }
      if (n == 0) break;
      const auto *u = reinterpret_cast<const unsigned char *>(buf_.data());
      for (Decoding &d : dec_) d.feed(buf_.data(), size_t(n), offset, scratch_, out_);
      utf8.feed(u, size_t(n));
      count.feed(u, size_t(n));
      offset += uint64_t(n);
    }
    if (!is_stdin) close(fd);
    for (Decoding &d : dec_) d.end(offset);
    r.bytes = offset;
    const Decoding &s = dec_[STRICT];
    r.strict = !s.failed;
    r.rejected_offset = s.at;
    r.rejected_bytes = s.bytes;
    r.rejected_incomplete = s.incomplete;
    r.web = !dec_[WEB].failed;
    r.eudc = !dec_[EUDC].failed;
    r.web_eudc = !dec_[WEB_EUDC].failed;
    r.utf8 = utf8.valid && utf8.need == 0;
    r.ascii = count.ascii;
    r.codes = count.codes;
    r.supplement = count.supplement;
    return r;
  }

 private:
  std::vector<char> buf_, scratch_, out_;
  Decoding dec_[DECODINGS];
};

const char *yes(bool b) { return b ? "yes" : "no"; }

}  // namespace

std::string check_line(const CheckResult &r) {
  std::string line = r.name + ": Big5-HKSCS-2008: ";
  if (r.strict) {
    line += "yes";
  } else {
    line += std::string("no, ") + (r.rejected_incomplete ? "incomplete character " : "") + r.rejected_bytes +
            " at byte offset " + std::to_string(r.rejected_offset) + "; --compat=web: " + yes(r.web) +
            ", eudc: " + yes(r.eudc) + ", web,eudc: " + yes(r.web_eudc);
  }
  line += "; Hong Kong supplement: " + std::to_string(r.supplement) + " of " + std::to_string(r.codes) + " codes";
  line += std::string("; UTF-8: ") + yes(r.utf8);
  if (r.utf8 && r.ascii) line += " (ASCII only)";
  else if (r.utf8) line += r.strict ? " (it may be UTF-8 instead)" : " (almost certainly not Big5)";
  return line;
}

JsonObject check_json(const CheckResult &r) {
  JsonObject o;
  const bool checked = r.error.empty() && r.skipped.empty();
  // The exit status the file alone would give: a skipped one fails nothing.
  const int status = !r.error.empty() || (checked && !r.strict) ? EXIT_ILLEGAL : 0;
  o.add("path", r.name).add("status", status);
  if (!checked) {
    o.add_or_null("error", !r.error.empty(), r.error).add_or_null("skipped", !r.skipped.empty(), r.skipped);
    return o;
  }
  o.add("bytes", r.bytes).add("strict", r.strict);
  if (r.strict) {
    o.add_null("rejected").add_null("rejected_at").add_null("incomplete");
  } else {
    o.add("rejected", r.rejected_bytes).add("rejected_at", r.rejected_offset).add("incomplete", r.rejected_incomplete);
  }
  o.add("web", r.web).add("eudc", r.eudc).add("web_eudc", r.web_eudc).add("utf8", r.utf8).add("ascii", r.ascii);
  o.add("codes", r.codes).add("supplement", r.supplement).add_null("error").add_null("skipped");
  return o;
}

namespace {

// Prints r's line (or its warning) and its report line; returns its exit status.
int tell(const CheckResult &r, JsonLines &report) {
  int code = 0;
  if (!r.error.empty()) {
    warn(r.error);
    code = EXIT_ILLEGAL;
  } else if (!r.skipped.empty()) {
    printf("%s: skipped, %s\n", r.name.c_str(), r.skipped.c_str());
  } else {
    if (!r.strict) code = EXIT_ILLEGAL;
    printf("%s\n", check_line(r).c_str());
  }
  if (report.is_open()) report.write(check_json(r));
  return code;
}

}  // namespace

int check_files(const Options &opt) {
  Checker checker(opt);
  JsonLines report;
  if (!opt.report.empty() && !report.open(opt.report))
    fail(EXIT_TROUBLE, "cannot open " + opt.report + ": " + errstr(errno));
  int code = 0;
  if (opt.recursive) {
    // The files -r would convert, in its order; what it skips, skipped here.
    WalkOptions w;
    w.follow_symlinks = opt.follow_symlinks;
    // The report being written, inside a tree, is not one of its files.
    struct stat own {};
    const bool have_own = report.is_open() && opt.report != "-" && stat(opt.report.c_str(), &own) == 0;
    walk_tree(opt.inputs, w, [&](TreeEntry &&e) {
      if (have_own && e.kind == TreeEntry::file && e.st.st_dev == own.st_dev && e.st.st_ino == own.st_ino) return;
      CheckResult r;
      r.name = e.path;
      switch (e.kind) {
        // A root that is a link is followed, as the walk follows it; nothing
        // is written, so a link swapped in after the walk is only read.
        case TreeEntry::file: r = checker.check(e.path); break;
        case TreeEntry::symlink: r.skipped = "symbolic link"; break;
        case TreeEntry::other: r.skipped = "not a regular file"; break;
        case TreeEntry::unreadable: r.error = e.error; break;
      }
      code = std::max(code, tell(r, report));
    });
  } else {
    for (const std::string &arg : opt.inputs) code = std::max(code, tell(checker.check(arg), report));
  }
  if (fflush(stdout) != 0 && errno != EPIPE) fail(EXIT_TROUBLE, "write error: " + errstr(errno));
  if (report.is_open() && !report.close()) {
    warn("write error on " + opt.report + ": " + errstr(errno));
    code = EXIT_TROUBLE;
  }
  return code;
}

}  // namespace hkconv
