// hkconv's command line: iconv(1)'s options and the module's policies.
#ifndef HKCONV_OPTIONS_H
#define HKCONV_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

namespace hkconv {

enum class Illegal { error, discard, replace, hex };
enum class Unmappable { error, replace, discard, hex, transliterate };
enum class ProgressMode { never, auto_, always };

struct Options {
  std::string from;                   // as typed, or the locale's character set
  bool from_locale = false;           // no -f: `from` is the locale's
  std::string to = "BIG5-HKSCS2008";  // as typed, without //TRANSLIT or //IGNORE
  std::string output;
  bool have_output = false;
  Illegal illegal = Illegal::error;
  Unmappable unmappable = Unmappable::replace;
  int restore = 0;     // ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX
  int profile = 0;     // --compat: HK_ICONV_PROFILE_* bits
  bool check = false;  // --check: report on each input, write nothing
  bool list = false, stats = false, silent = false, verbose = false;
  ProgressMode progress = ProgressMode::never;
  std::string module_dir;
  bool have_module_dir = false;
  size_t buffer_size = size_t{64} * 1024;
  std::vector<std::string> inputs;
  // Several cores and whole trees (cli/parallel.cpp, cli/tree.cpp).
  unsigned jobs = 0;                    // -j; 0: the processors the process may use
  size_t piece_size = size_t{1} << 20;  // a large input is split into pieces of about this size
  bool recursive = false;               // -r: the paths are trees, converted into output_dir
  std::string output_dir;
  bool skip_existing = false, follow_symlinks = false;
  std::string report;  // --report: one JSON line per input; "-" standard output

  // The module's behaviour flags. Unmappable::error runs as the default
  // replacement: hkconv itself stops at the first such character.
  int flags() const;
  const char *module_dir_arg() const { return have_module_dir ? module_dir.c_str() : nullptr; }
};

constexpr size_t MAX_BUFFER_SIZE = size_t(1) << 30;

// Parses argv; --help, --usage and --version print and throw Exit{0}, a bad
// option prints one line and throws Exit{EXIT_TROUBLE}.
Options parse_options(int argc, char **argv);

// "64k", "16M", "1G", "4096": bytes, or 0 when malformed.
size_t parse_size(const std::string &arg);

}  // namespace hkconv

#endif
