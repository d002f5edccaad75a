// Parsing hkconv's command line.
#include "cli/options.h"

#include <getopt.h>
#include <langinfo.h>

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "cli/common.h"
#include "host/hkiconv.h"

#ifndef HKCONV_VERSION
// Fallback for a build that does not define the version on the compiler's command line; -V then
// prints "unknown".
#define HKCONV_VERSION "unknown"
#endif

namespace hkconv {

// Builds the module's flag word from three independent parts: the restore bits, which restore_list
// already stores as module flags, and at most one bit for each of the two policies. For example,
// -c with --restore-hex=illegal gives ILLEGAL_RESTORE_HEX | ILLEGAL_DISCARD | NON_ID_DISCARD.
int Options::flags() const {
  int f = restore;
  switch (illegal) {
    // Stopping at illegal input is what the module does with no flag set, so this policy adds
    // none.
    case Illegal::error: break;
    case Illegal::discard: f |= ILLEGAL_DISCARD; break;
    case Illegal::replace: f |= ILLEGAL_REPLACE_CHARS; break;
    case Illegal::hex: f |= ILLEGAL_REPLACE_HEX; break;
  }
  switch (unmappable) {
    // The module stops before the character, as at illegal input.
    case Unmappable::error: f |= HK_ICONV_NON_ID_STOP; break;
    // Here the flagless case is the replacement by "?", the reverse of the illegal side, where no
    // flag means stop.
    case Unmappable::replace: break;
    case Unmappable::discard: f |= NON_ID_DISCARD; break;
    case Unmappable::hex: f |= NON_ID_REPLACE_HEX; break;
    case Unmappable::transliterate: f |= NON_ID_TRANSLITERATE; break;
  }
  return f;
}

// Returns a size in bytes, or 0 for text that is malformed or out of range. A size of zero is
// itself refused, so callers can take 0 as the error value without a second result.
size_t parse_size(const std::string &arg) {
  // The first character must be a digit because strtoull skips leading blanks and accepts a sign,
  // negating in unsigned arithmetic: "-18446744073709551615" would come back as 1.
  if (arg.empty() || arg[0] < '0' || arg[0] > '9') return 0;
  char *end;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would make a good number look bad.
  errno = 0;
  unsigned long long n = strtoull(arg.c_str(), &end, 10);
  if (errno) return 0;
  std::string suffix(end);
  unsigned shift = 0;
  if (!suffix.empty()) {
    switch (suffix[0]) {
      case 'k':
      case 'K': shift = 10; break;
      case 'm':
      case 'M': shift = 20; break;
      case 'g':
      case 'G': shift = 30; break;
      default: return 0;
    }
    // "64k", "64K", "64KiB" and "64kB" all mean 65536 bytes.
    std::string rest = suffix.substr(1);
    // Anything else after the unit letter is refused, so "64kb" and "64k " fail. A lone "B" fails
    // earlier, in the switch, since a unit letter has to come first.
    if (!rest.empty() && rest != "B" && rest != "iB") return 0;
  }
  // The limit is shifted down instead of the number up, so the comparison cannot overflow and the
  // shift below stays within the limit. With a limit of 1G, "2M" compares 2 with 1024 and passes
  // as 2097152, while "2G" compares 2 with 1 and gives 0.
  if (n == 0 || n > (MAX_BUFFER_SIZE >> shift)) return 0;
  return size_t(n) << shift;
}

namespace {

// The text is a printf format whose one conversion is the program name, so a literal percent sign
// added to it must be doubled. Defaults and accepted values are written out by hand here and have
// to be kept in step with the parsers below.
void usage(FILE *f) {
  fprintf(f,
          "Usage: %s [OPTION]... [FILE]...\n"
          "Convert text to or from Big5-HKSCS-2008. With no FILE, or when FILE is -,\n"
          "read standard input.\n"
          "\n"
          "  -f, --from-code=NAME    input encoding (default: the locale's, see\n"
          "                          locale(1)); any encoding the C library's iconv\n"
          "                          knows, e.g. UTF-8, UTF-16, GB18030, or\n"
          "                          BIG5-HKSCS2008 to decode\n"
          "  -t, --to-code=NAME      output encoding (default BIG5-HKSCS2008);\n"
          "                          NAME//TRANSLIT transliterates, NAME//IGNORE\n"
          "                          drops what cannot be converted\n"
          "  -o, --output=FILE       write to FILE instead of standard output; FILE\n"
          "                          may be an input (replaced when the run succeeds)\n"
          "  -c                      drop what cannot be converted (both discards)\n"
          "      --illegal=POLICY    illegal input: error (default), discard,\n"
          "                          replace (\"?\"), hex (\"IL--\" and two hex digits\n"
          "                          per byte)\n"
          "      --unmappable=POLICY characters the output encoding lacks: replace\n"
          "                          (\"?\", default), error, discard, hex (\"NI--XX\"\n"
          "                          per byte), transliterate\n"
          "      --restore-hex=LIST  turn \"IL--XX\" and/or \"NI--XX\" strings in the\n"
          "                          input back into bytes; LIST: illegal,\n"
          "                          non-identical, all\n"
          "      --compat=LIST       read Big5 as other converters wrote it; LIST:\n"
          "                          web (decoding: what browsers and code page 950\n"
          "                          read that Big5-HKSCS-2008 lacks, e.g. the euro),\n"
          "                          web-all (web, and the web's reading of the 11\n"
          "                          codes both define differently), eudc (both ways:\n"
          "                          the user-defined areas as private-use characters)\n"
          "      --check             for each FILE, say whether it is Big5-HKSCS-2008,\n"
          "                          where it is not, and whether --compat or UTF-8\n"
          "                          would read it; writes nothing (with -r, every\n"
          "                          file under the paths; no --output-dir)\n"
          "  -l, --list              list the conversions of the module directory\n"
          "  -s, --silent            no summary of replaced characters, no warnings\n"
          "      --verbose           name each input file on standard error\n"
          "      --stats             print characters read, bytes written and the\n"
          "                          count of non-identical conversions\n"
          "      --progress[=WHEN]   progress on standard error: auto (default; only\n"
          "                          when it is a terminal), always, never\n"
          "      --module-dir=DIR    load conversion modules from DIR\n"
          "      --buffer-size=SIZE  read SIZE bytes at a time (default 64k; k, M, G\n"
          "                          suffixes; memory in use is about 4 times SIZE)\n"
          "  -j, --jobs=N            threads (default: the processors available); a\n"
          "                          regular file of 8 pieces or more is converted\n"
          "                          in pieces at once, trees a file per thread\n"
          "      --piece-size=SIZE   split large files into pieces of SIZE (default 1M)\n"
          "  -r, --recursive         convert every file under the given paths into\n"
          "                          the same relative path under --output-dir\n"
          "      --output-dir=DIR    where -r writes (each output written whole, then\n"
          "                          renamed into place)\n"
          "      --skip-existing     with -r, leave outputs that exist (resumes a run)\n"
          "      --follow-symlinks   with -r, follow symbolic links (default: skip)\n"
          "      --report=FILE       one JSON line per input file (- for standard\n"
          "                          output): bytes, counts, status, error (with\n"
          "                          --check: its findings)\n"
          "  -?, -h, --help          show this help and exit\n"
          "      --usage             show a short usage message and exit\n"
          "  -V, --version           show the version and exit\n"
          "\n"
          "Exit status: 0 success, 1 illegal input, a character that\n"
          "--unmappable=error refuses, an input file that cannot be read or\n"
          "(--check) a file that is not Big5-HKSCS-2008,\n"
          "2 trouble (bad option, missing module, write error).\n",
          prog);
}

// Also a printf format with a single conversion. A new option needs an entry here as well as in
// usage, longopts and apply.
void short_usage(FILE *f) {
  fprintf(f,
          "Usage: %s [-cls?V] [-f NAME] [-t NAME] [-o FILE] [--from-code=NAME]\n"
          "       [--to-code=NAME] [--output=FILE] [--list] [--silent] [--verbose]\n"
          "       [--illegal=POLICY] [--unmappable=POLICY] [--restore-hex=LIST]\n"
          "       [--compat=LIST] [--check]\n"
          "       [--stats] [--progress[=WHEN]] [--module-dir=DIR]\n"
          "       [--buffer-size=SIZE] [-j N] [--piece-size=SIZE] [-r]\n"
          "       [--output-dir=DIR] [--skip-existing] [--follow-symlinks]\n"
          "       [--report=FILE] [--help] [--usage] [--version] [FILE...]\n",
          prog);
}
// Ends parsing with EXIT_TROUBLE and a pointer to --help. Callers rely on its not returning:
// policy_of and progress_mode have no return after it, and the case for a missing argument would
// otherwise run on into the next one.
[[noreturn]] void bad(const std::string &msg) { fail(EXIT_TROUBLE, msg + " (see " + std::string(prog) + " --help)"); }

// The value of a policy option by its name; the names in the order given.
template <typename Policy, size_t N>
Policy policy_of(const char *option, const std::string &arg, const std::pair<const char *, Policy> (&names)[N]) {
  // Collects the accepted names during the search, so the error message cannot drift from the
  // table; a match returns early and the partial text is dropped.
  std::string all;
  for (size_t i = 0; i < N; ++i) {
    if (arg == names[i].first) return names[i].second;
    // The separator depends on the position: none before the first name, " or " before the last, a
    // comma otherwise. The four illegal policies come out as "error, discard, replace or hex".
    all += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + names[i].first;
  }
  bad("invalid --" + std::string(option) + " policy '" + arg + "' (use " + all + ")");
}

Illegal illegal_policy(const std::string &arg) {
  static const std::pair<const char *, Illegal> names[] = {
      {"error", Illegal::error}, {"discard", Illegal::discard}, {"replace", Illegal::replace}, {"hex", Illegal::hex}};
  // The policy type and the table length are both deduced from the array, so a policy is added by
  // adding a row. The first argument only words the error message.
  return policy_of("illegal", arg, names);
}

Unmappable unmappable_policy(const std::string &arg) {
  static const std::pair<const char *, Unmappable> names[] = {{"replace", Unmappable::replace},
                                                              {"error", Unmappable::error},
                                                              {"discard", Unmappable::discard},
                                                              {"hex", Unmappable::hex},
                                                              {"transliterate", Unmappable::transliterate}};
  return policy_of("unmappable", arg, names);
}

// Splits the list at commas and ORs the bits together, so order and repeats do not matter. An
// empty item matches no name and is refused, which covers an empty list, a doubled comma and a
// trailing one.
int restore_list(const std::string &arg) {
  int restore = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = arg.find(',', start);
    // In "illegal,non-identical" the comma is at 7, so the first item is 7 characters from 0 and
    // the next starts at 8. After a trailing comma start equals the length, which substr allows
    // and answers with an empty string.
    std::string item = arg.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item == "illegal") restore |= ILLEGAL_RESTORE_HEX;
    else if (item == "non-identical") restore |= NON_ID_RESTORE_HEX;
    else if (item == "all") restore |= ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;
    else bad("invalid --restore-hex item '" + item + "' (use illegal, non-identical or all)");
    if (comma == std::string::npos) return restore;
    start = comma + 1;
  }
}

// "-t BIG5-HKSCS2008//TRANSLIT//IGNORE", as iconv(1) takes it: //TRANSLIT
// offers unmappable characters to the transliteration library, //IGNORE
// drops what cannot be converted (as -c), both together transliterate and
// drop illegal input. A bare "//" adds nothing.
void to_code(Options &o, const std::string &arg) {
  // Without a "//" cut is npos: substr then takes the whole argument as the name and the suffix
  // loop does not run.
  size_t cut = arg.find("//");
  o.to = arg.substr(0, cut);
  // An argument such as "//TRANSLIT" has suffixes but no name; appending it to the example makes
  // the message suggest BIG5-HKSCS2008//TRANSLIT.
  if (o.to.empty()) bad("-t/--to-code '" + arg + "' names no encoding (e.g. -t BIG5-HKSCS2008" + arg + ")");
  bool translit = false, ignore = false;
  // Each round takes the text between one "//" and the next. For
  // "BIG5-HKSCS2008//TRANSLIT//IGNORE" cut is 14 and next 24, giving 24 - 14 - 2 = 8 characters,
  // "TRANSLIT"; then cut is 24, next is npos and the rest from 26 is "IGNORE".
  while (cut != std::string::npos) {
    size_t next = arg.find("//", cut + 2);
    std::string suffix = arg.substr(cut + 2, next == std::string::npos ? std::string::npos : next - cut - 2);
    if (strcasecmp(suffix.c_str(), "TRANSLIT") == 0) translit = true;
    else if (strcasecmp(suffix.c_str(), "IGNORE") == 0) ignore = true;
    else if (!suffix.empty()) bad("unknown suffix '//" + suffix + "' in '" + arg + "' (use //TRANSLIT or //IGNORE)");
    cut = next;
  }
  // The suffixes are applied after the loop, so their order in the argument is irrelevant.
  // //TRANSLIT must come last here because //IGNORE also sets the unmappable policy and would undo
  // it. A name without suffixes leaves policies set by earlier options alone.
  if (ignore) o.illegal = Illegal::discard;
  if (ignore) o.unmappable = Unmappable::discard;
  if (translit) o.unmappable = Unmappable::transliterate;
}

// Walks the list as restore_list does, but order can matter: "none" clears what came before it, so
// "web,none,eudc" leaves only the eudc bit. "web-all" sets the web bit too, so it need not be
// combined with "web".
int compat_list(const std::string &arg) {
  int profile = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = arg.find(',', start);
    std::string item = arg.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item == "web") profile |= HK_ICONV_PROFILE_WEB;
    else if (item == "web-all") profile |= HK_ICONV_PROFILE_WEB | HK_ICONV_PROFILE_WEB_READINGS;
    else if (item == "eudc") profile |= HK_ICONV_PROFILE_EUDC;
    else if (item == "none") profile = 0;
    else bad("invalid --compat item '" + item + "' (use web, web-all, eudc or none)");
    if (comma == std::string::npos) return profile;
    start = comma + 1;
  }
}

// Takes the raw pointer because the value is optional: null means a bare --progress and counts as
// auto, while "--progress=" passes an empty string and is refused.
ProgressMode progress_mode(const char *arg) {
  std::string a = arg ? arg : "auto";
  if (a == "auto") return ProgressMode::auto_;
  if (a == "always") return ProgressMode::always;
  if (a == "never") return ProgressMode::never;
  bad("invalid --progress '" + a + "' (use auto, always or never)");
}

// Codes for options without a short letter start at 256, above any character getopt can return, so
// both kinds share one switch. The default case of apply also relies on that boundary.
enum {
  OPT_ILLEGAL = 256,
  OPT_UNMAPPABLE,
  OPT_RESTORE,
  OPT_STATS,
  OPT_PROGRESS,
  OPT_MODDIR,
  OPT_BUFSIZE,
  OPT_VERBOSE,
  OPT_USAGE,
  OPT_COMPAT,
  OPT_CHECK,
  OPT_PIECE,
  OPT_OUTDIR,
  OPT_SKIP,
  OPT_FOLLOW,
  OPT_REPORT,
};

// With a null flag pointer getopt_long returns the last field, so "--output" and "-o" reach the
// same case in apply. The row of zeros ends the table. Unambiguous abbreviations are accepted too,
// so a new name can make an existing short form ambiguous.
const option longopts[] = {
    {"from-code", required_argument, nullptr, 'f'},
    {"to-code", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"list", no_argument, nullptr, 'l'},
    {"silent", no_argument, nullptr, 's'},
    {"verbose", no_argument, nullptr, OPT_VERBOSE},
    {"illegal", required_argument, nullptr, OPT_ILLEGAL},
    {"unmappable", required_argument, nullptr, OPT_UNMAPPABLE},
    {"restore-hex", required_argument, nullptr, OPT_RESTORE},
    {"compat", required_argument, nullptr, OPT_COMPAT},
    {"check", no_argument, nullptr, OPT_CHECK},
    {"stats", no_argument, nullptr, OPT_STATS},
    {"progress", optional_argument, nullptr, OPT_PROGRESS},
    {"module-dir", required_argument, nullptr, OPT_MODDIR},
    {"buffer-size", required_argument, nullptr, OPT_BUFSIZE},
    {"jobs", required_argument, nullptr, 'j'},
    {"piece-size", required_argument, nullptr, OPT_PIECE},
    {"recursive", no_argument, nullptr, 'r'},
    {"output-dir", required_argument, nullptr, OPT_OUTDIR},
    {"skip-existing", no_argument, nullptr, OPT_SKIP},
    {"follow-symlinks", no_argument, nullptr, OPT_FOLLOW},
    {"report", required_argument, nullptr, OPT_REPORT},
    {"help", no_argument, nullptr, 'h'},
    {"usage", no_argument, nullptr, OPT_USAGE},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Applies one option as getopt returned it.
void apply(Options &o, int c, const char *optarg_, char **argv) {
  // Options without an argument get an empty string here, so the cases need no null test. Only
  // progress_mode is given the original pointer, since it has to tell an absent value from an
  // empty one.
  std::string arg = optarg_ ? optarg_ : "";
  switch (c) {
    case 'f':
      // A suffix on the input encoding is cut off without being examined: "UTF-8//IGNORE" becomes
      // "UTF-8" and changes no policy, unlike in to_code.
      o.from = arg.substr(0, arg.find("//"));
      // An empty name is a mistake, not a request for the locale's.
      if (o.from.empty()) bad("-f/--from-code '" + arg + "' names no encoding (e.g. -f UTF-8)");
      break;
    case 't': to_code(o, arg); break;
    case 'o':
      o.output = arg;
      // Kept apart from the name, so that an -o with an empty argument still counts as given in
      // the checks and when the output is opened.
      o.have_output = true;
      break;
    case 'c':
      // These are the fields that --illegal and --unmappable set, so the later option wins: "-c
      // --unmappable=hex" drops illegal input but writes unmappable characters as hex, and the
      // reverse order drops both.
      o.illegal = Illegal::discard;
      o.unmappable = Unmappable::discard;
      break;
    case 'l': o.list = true; break;
    case 's': o.silent = true; break;
    case OPT_VERBOSE: o.verbose = true; break;
    case OPT_ILLEGAL: o.illegal = illegal_policy(arg); break;
    case OPT_UNMAPPABLE: o.unmappable = unmappable_policy(arg); break;
    // The list replaces the earlier value, so a repeated --restore-hex does not add to the first;
    // --compat behaves the same way.
    case OPT_RESTORE: o.restore = restore_list(arg); break;
    case OPT_COMPAT: o.profile = compat_list(arg); break;
    case OPT_CHECK: o.check = true; break;
    case OPT_STATS: o.stats = true; break;
    case OPT_PROGRESS: o.progress = progress_mode(optarg_); break;
    case OPT_MODDIR:
      o.module_dir = arg;
      o.have_module_dir = true;
      break;
    case OPT_BUFSIZE:
      o.buffer_size = parse_size(arg);
      if (o.buffer_size == 0) bad("invalid --buffer-size '" + arg + "' (use 1 to 1G, e.g. 4096, 64k, 16M)");
      break;
    case 'j': {
      char *end;
      unsigned long n = strtoul(arg.c_str(), &end, 10);
      // The range test covers failures of strtoul without errno: text with no digits gives 0 and
      // an overflow gives ULONG_MAX. The test of *end refuses trailing text such as "4x", and the
      // upper bound keeps the cast below from losing bits.
      if (arg.empty() || *end || n == 0 || n > 1024) bad("invalid -j/--jobs '" + arg + "' (use 1 to 1024)");
      o.jobs = unsigned(n);
      break;
    }
    case OPT_PIECE:
      o.piece_size = parse_size(arg);
      if (o.piece_size == 0) bad("invalid --piece-size '" + arg + "' (use 1 to 1G, e.g. 4M)");
      break;
    case 'r': o.recursive = true; break;
    case OPT_OUTDIR: o.output_dir = arg; break;
    case OPT_SKIP: o.skip_existing = true; break;
    case OPT_FOLLOW: o.follow_symlinks = true; break;
    case OPT_REPORT: o.report = arg; break;
    // Leaves through the exception that main turns into the exit status, so later options are not
    // looked at, while a mistake earlier on the command line is still reported first.
    case 'h': usage(stdout); throw Exit{0};
    case OPT_USAGE: short_usage(stdout); throw Exit{0};
    case 'V': printf("hkconv (hkiconv) %s\n", HKCONV_VERSION); throw Exit{0};
    // getopt returns ':' for a missing argument, instead of '?', because the option string starts
    // with a colon.
    case ':': bad(std::string("option '") + argv[optind - 1] + "' needs an argument");
    default:
      // An unknown short letter is named from optopt, because in a cluster such as "-xl" getopt
      // has not yet moved optind past the word. For an unknown long option optopt is 0, and the
      // whole word before optind is shown.
      if (optopt && optopt < 256) bad(std::string("unknown option '-") + char(optopt) + "'");
      bad(std::string("unknown option '") + argv[optind - 1] + "'");
  }
}

}  // namespace

// Reads the options, then the file names, then checks combinations, and fills in defaults last. It
// uses getopt's global position without resetting it, so it is meant to run once per process, and
// the locale must already be set for the default input encoding.
Options parse_options(int argc, char **argv) {
  Options o;
  // Silences getopt's own messages; apply words them through bad, with the same prefix and exit
  // status as other errors.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":f:t:o:clshVj:r", longopts, nullptr)) != -1) {
    // "-?" is an unknown option to getopt; iconv(1) takes it for --help.
    if (c == '?' && optopt == '?') c = 'h';
    apply(o, c, optarg, argv);
  }
  // GNU getopt_long by default moves file names behind the options, so "a.txt -f UTF-8 b.txt"
  // leaves a.txt and b.txt here in their order. Words after "--" are taken as files even if they
  // start with a dash.
  for (int i = optind; i < argc; ++i) o.inputs.emplace_back(argv[i]);
  // Combinations are checked only once all options are read, so the outcome does not depend on
  // their order.
  if (o.check && o.have_output) bad("--check writes nothing; it takes no -o/--output");
  if (o.check && (!o.output_dir.empty() || o.skip_existing))
    bad("--check writes nothing; it takes no --output-dir or --skip-existing");
  if (o.recursive) {
    // A recursive check needs no output directory because it writes nothing; the test above has
    // already refused one.
    if (o.output_dir.empty() && !o.check) bad("-r/--recursive needs --output-dir=DIR");
    if (o.have_output) bad("-r/--recursive writes into --output-dir, not -o");
    // This has to come before the default "-" is added below; otherwise the list would not be
    // empty and a bare -r would be reported as an attempt to convert standard input.
    if (o.inputs.empty()) bad("-r/--recursive needs the paths to convert");
    for (const std::string &in : o.inputs)
      if (in == "-") bad("-r/--recursive converts files, not standard input");
  } else if (!o.output_dir.empty() || o.skip_existing || o.follow_symlinks) {
    // Refused instead of ignored, so a forgotten -r does not turn a tree run into a plain
    // conversion to standard output.
    bad("--output-dir, --skip-existing and --follow-symlinks go with -r/--recursive");
  }
  // From here on the list of inputs has at least one entry, so later code needs no case for a run
  // without files.
  if (o.inputs.empty()) o.inputs.emplace_back("-");
  // As iconv(1): without -f the input is in the locale's character set.
  if (o.from.empty()) {
    // Names the character set of the current locale, which follows the user's environment only
    // because main calls setlocale first. An empty name here can only mean that -f was not given,
    // since apply refuses an empty one; from_locale records that the name was not the user's
    // choice.
    o.from = nl_langinfo(CODESET);
    o.from_locale = true;
  }
  return o;
}

}  // namespace hkconv
