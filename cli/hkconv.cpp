// hkconv: converts text to and from Big5-HKSCS-2008 through the project's
// modules, in the manner of iconv(1). Memory is a few buffers of the chosen
// size whatever the input size.
#include <fcntl.h>
#include <iconv.h>
#include <link.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/check.h"
#include "cli/common.h"
#include "cli/convert.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/parallel.h"
#include "cli/progress.h"
#include "cli/report_json.h"
#include "cli/tree.h"
#include "host/hkiconv.h"

namespace hkconv {
namespace {

// Pending in-place output: removed if the run is interrupted or fails.
char temp_path[PATH_MAX];

void remove_temp_on_signal(int sig) {
  if (temp_path[0]) unlink(temp_path);
  remove_tree_temps();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Why the transliteration library is of no use, as the module found it;
// empty when it is loaded or the module does not say.
std::string translit_problem(const hk_iconv_description_t &d) {
  switch (d.translit) {
    case HK_ICONV_TRANSLIT_MISSING: return "not installed";
    case HK_ICONV_TRANSLIT_UNUSABLE: return std::string("unusable (") + d.translit_error + ")";
    default: return "";
  }
}

// The library as a conversion into Big5-HKSCS-2008 of the module directory
// finds it.
std::string translit_state(const Options &opt) {
  hk_iconv_t cd = hk_iconv_open_ex("BIG5-HKSCS2008", "UTF-8", NON_ID_TRANSLITERATE, opt.module_dir_arg());
  if (!cd) return "unknown (no module to ask)";
  hk_iconv_description_t d{};
  d.size = sizeof d;
  hk_iconv_describe(cd, &d);
  std::string problem = translit_problem(d);
  std::string state = d.translit == HK_ICONV_TRANSLIT_UNKNOWN ? "unknown (the module does not say)"
                      : problem.empty()                       ? "installed"
                                                              : problem;
  std::string path = d.translit_path;
  hk_iconv_close(cd);
  return path.empty() ? state : path + " (" + state + ")";
}

int list_one(const char *from, const char *to, const char *path, void *) {
  printf("%s -> %s\t%s\n", from, to, path);
  return 0;
}

int add_object(struct dl_phdr_info *info, size_t, void *ctx) {
  if (info->dlpi_name && info->dlpi_name[0]) static_cast<std::set<std::string> *>(ctx)->insert(info->dlpi_name);
  return 0;
}

// Whether the C library's iconv(3) reaches the gconv module, and its file:
// asked as any program would ask (iconv_open honours GCONV_PATH), the file
// being the shared object that the open brought in.
std::string gconv_module() {
  std::set<std::string> before, after;
  dl_iterate_phdr(add_object, &before);
  iconv_t cd = iconv_open("BIG5-HKSCS2008", "UTF-8");
  if (cd == iconv_t(-1)) return "not installed (the C library's iconv(3) does not know BIG5-HKSCS2008)";
  dl_iterate_phdr(add_object, &after);
  iconv_close(cd);
  for (const std::string &o : after)
    if (!before.count(o)) return o;
  return "installed";
}

int list_modules(const Options &opt) {
  int n = hk_iconv_list(opt.module_dir_arg(), list_one, nullptr);
  if (n < 0) fail(EXIT_TROUBLE, hk_iconv_strerror());
  if (n == 0) fail(EXIT_TROUBLE, "no conversion modules found");
  printf("\nThe other side may be any encoding of the C library's iconv(3) (iconv -l lists them).\n");
  printf("transliteration library: %s\n", translit_state(opt).c_str());
  printf("gconv module: %s\n", gconv_module().c_str());
  if (fflush(stdout) != 0 && errno != EPIPE) fail(EXIT_TROUBLE, "write error: " + errstr(errno));
  return 0;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Every input is opened before anything is written, so that an output onto
// one of them is noticed; one that cannot be read is reported in its turn.
struct Inputs {
  std::vector<InputFile> files;
  Inputs() = default;
  Inputs(const Inputs &) = delete;
  Inputs &operator=(const Inputs &) = delete;
  ~Inputs() {
    for (InputFile &f : files)
      if (f.fd > 0) close(f.fd);
  }
};

void open_inputs(const Options &opt, Inputs *inputs) {
  for (const std::string &a : opt.inputs) {
    InputFile f;
    f.arg = a;
    f.is_stdin = a == "-";
    f.name = f.is_stdin ? "standard input" : a;
    f.fd = f.is_stdin ? 0 : open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) f.error = "cannot open " + a + ": " + errstr(errno);
    else if (fstat(f.fd, &f.st) != 0) f.error = "cannot read " + f.name + ": " + errstr(errno);
    else if (S_ISDIR(f.st.st_mode)) f.error = "cannot read " + f.name + ": " + errstr(EISDIR);
    inputs->files.push_back(std::move(f));
  }
}

// Where the output goes; through a temporary file beside an input that is
// also the output, which replaces it only when the run succeeds.
struct Target {
  int fd = 1;
  std::string name = "standard output";
  std::string final_path;
};

Target open_in_place(const std::string &output, const struct stat &st) {
  Target t;
  t.name = output;
  // The file itself is replaced, not a symbolic link that leads to it.
  char *real = realpath(output.c_str(), nullptr);
  if (!real) fail(EXIT_TROUBLE, "cannot resolve " + output + ": " + errstr(errno));
  t.final_path = real;
  free(real);
  size_t slash = t.final_path.rfind('/');
  std::string dir = slash ? t.final_path.substr(0, slash) : "/";
  std::string tmpl = dir + "/." + t.final_path.substr(slash + 1) + ".hkconv-XXXXXX";
  if (tmpl.size() >= sizeof temp_path) fail(EXIT_TROUBLE, "output path too long: " + output);
  char path[PATH_MAX];
  memcpy(path, tmpl.c_str(), tmpl.size() + 1);
  t.fd = mkstemp(path);
  if (t.fd < 0) fail(EXIT_TROUBLE, "cannot create a temporary file in " + dir + ": " + errstr(errno));
  memcpy(temp_path, path, tmpl.size() + 1);
  // Best effort: the replacement keeps the owner and mode of the original.
  if (fchown(t.fd, st.st_uid, st.st_gid) != 0) {
  }
  fchmod(t.fd, st.st_mode & 07777);
  return t;
}

Target open_target(const Options &opt, const std::vector<InputFile> &inputs) {
  struct stat st;
  if (!opt.have_output) {
    if (fstat(1, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      for (const InputFile &f : inputs)
        if (f.error.empty() && same_file(st, f.st)) fail(EXIT_TROUBLE, "input file " + f.name + " is also the output");
    return {};
  }
  if (stat(opt.output.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    for (const InputFile &f : inputs)
      if (f.error.empty() && same_file(st, f.st)) return open_in_place(opt.output, st);
  Target t;
  t.name = opt.output;
  t.fd = open(opt.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (t.fd < 0) fail(EXIT_TROUBLE, "cannot open " + opt.output + ": " + errstr(errno));
  return t;
}

// Closes the output; an in-place result replaces its input only on success.
int close_target(const Target &t, int code) {
  if (t.fd != 1 && close(t.fd) != 0 && code == 0) {
    warn("write error on " + t.name + ": " + errstr(errno));
    code = EXIT_TROUBLE;
  }
  if (!t.final_path.empty() && temp_path[0]) {
    if (code == 0 && rename(temp_path, t.final_path.c_str()) != 0) {
      warn("cannot replace " + t.final_path + ": " + errstr(errno));
      code = EXIT_TROUBLE;
    }
    if (code != 0) {
      unlink(temp_path);
      warn(t.name + " left unchanged");
    }
    temp_path[0] = 0;
  }
  return code;
}

// One input, on several threads when it pays.
void convert_one(const Options &opt, Route &route, Converter &conv, Output &out, Progress &progress,
                 const InputFile &f) {
  if (splits(opt, route, f)) convert_in_pieces(opt, route, conv, out, progress, f);
  else conv.convert(f);
}

// One input with its --report line: counted apart, then added to the run's.
void convert_reported(const Options &opt, Route &route, Converter &conv, Output &out, Progress &progress,
                      const InputFile &f, JsonLines &report) {
  Converter one(opt, route, out, progress);
  std::string messages;
  const uint64_t before = out.written();
  const int code = holding_messages(&messages, [&] { convert_one(opt, route, one, out, progress, f); });
  if (!messages.empty()) {
    end_status_line();
    fputs(messages.c_str(), stderr);
  }
  conv.merge(one);
  FileReport r = file_report(f, one, out.written() - before, code, messages);
  if (opt.have_output) r.output = opt.output;
  report.write(r.json());
  if (code != 0 || out.reader_gone()) throw Exit{code};
}

// Converts every input in turn; an unreadable one is reported and skipped.
int convert_all(const Options &opt, Route &route, Converter &conv, Output &out, Progress &progress,
                const std::vector<InputFile> &inputs, JsonLines &report) {
  int code = 0;
  try {
    for (const InputFile &f : inputs) {
      if (opt.verbose) {
        end_status_line();
        fprintf(stderr, "%s:\n", f.name.c_str());
      }
      if (!f.error.empty()) {
        warn(f.error);
        code = EXIT_ILLEGAL;
        if (report.is_open()) {
          FileReport r;
          r.path = f.name;
          r.status = EXIT_ILLEGAL;
          r.error = f.error;
          report.write(r.json());
        }
        continue;
      }
      if (report.is_open()) convert_reported(opt, route, conv, out, progress, f, report);
      else convert_one(opt, route, conv, out, progress, f);
    }
    out.drain();
  } catch (const Exit &e) {
    code = e.code;
  }
  return code;
}

// Characters without a code that the policy replaced, dropped or
// transliterated: how many, what became of them and where the first was.
void unmapped_line(const Options &opt, const Lost &u) {
  const bool one = u.count == 1;
  std::string what = " became \"?\"";
  switch (opt.unmappable) {
    case Unmappable::discard: what = one ? " was dropped" : " were dropped"; break;
    case Unmappable::hex: what = one ? " was written as NI-- strings" : " were written as NI-- strings"; break;
    case Unmappable::transliterate:
      if (u.transliterated == u.count) what = one ? " was transliterated" : " were transliterated";
      else if (u.transliterated > 0)
        what = ": " + std::to_string(u.transliterated) + " transliterated, " +
               std::to_string(u.count - u.transliterated) + " became \"?\"";
      break;
    default: break;
  }
  std::string first = u.have_first ? "; the first, " + code_point_name(u.first_cp) + ", at " + u.first_where : "";
  fprintf(stderr, "%s: %" PRIu64 " character%s with no code in %s%s%s\n", prog, u.count, one ? "" : "s", opt.to.c_str(),
          what.c_str(), first.c_str());
}

// The same from a module that does not report: only the input bytes of
// those characters, as the host counted them.
void unreported_line(const Options &opt, uint64_t bytes) {
  std::string what = "became \"?\"";
  switch (opt.unmappable) {
    case Unmappable::discard: what = "were dropped"; break;
    case Unmappable::hex: what = "were written as NI-- strings"; break;
    case Unmappable::transliterate: what = "were transliterated or became \"?\""; break;
    default: break;
  }
  fprintf(stderr,
          "%s: characters with no code in %s %s: %" PRIu64
          " byte%s of input (the module does not say how many or where)\n",
          prog, opt.to.c_str(), what.c_str(), bytes, bytes == 1 ? "" : "s");
}

// Illegal input that the policy replaced or dropped, likewise.
void illegal_line(const Options &opt, const Lost &i) {
  const bool one = i.count == 1;
  std::string what = "became \"?\"";
  if (opt.illegal == Illegal::discard) what = one ? "was dropped" : "were dropped";
  if (opt.illegal == Illegal::hex) what = one ? "was written as IL-- strings" : "were written as IL-- strings";
  std::string first = i.have_first ? "; the first, " + i.first_bytes + ", at " + i.first_where : "";
  fprintf(stderr, "%s: %" PRIu64 " illegal sequence%s in %s %s%s\n", prog, i.count, one ? "" : "s", opt.from.c_str(),
          what.c_str(), first.c_str());
}

// What --compat let through: how many, and the first.
void allowed_lines(const Options &opt, const Converter &conv, bool encodes) {
  const Allowed &w = conv.web();
  if (w.count > 0) {
    const bool one = w.count == 1;
    const bool all = (opt.profile & HK_ICONV_PROFILE_WEB_READINGS) != 0;
    fprintf(stderr, "%s: %" PRIu64 " code%s %s as the web reads %s; the first, %s, at %s\n", prog, w.count,
            one ? "" : "s", all ? "read" : "outside Big5-HKSCS-2008 read", one ? "it" : "them", w.first_bytes.c_str(),
            w.first_where.c_str());
  }
  const Allowed &e = conv.eudc();
  if (e.count > 0) {
    const bool one = e.count == 1;
    if (encodes)
      fprintf(stderr,
              "%s: %" PRIu64 " private-use character%s written as %s of the user-defined areas; the first, %s, at %s\n",
              prog, e.count, one ? "" : "s", one ? "a code" : "codes", code_point_name(e.first_cp).c_str(),
              e.first_where.c_str());
    else
      fprintf(stderr,
              "%s: %" PRIu64
              " code%s of the user-defined areas read as private-use characters; the first, %s (%s), at %s\n",
              prog, e.count, one ? "" : "s", e.first_bytes.c_str(), code_point_name(e.first_cp).c_str(),
              e.first_where.c_str());
  }
}

void summary(const Options &opt, const Converter &conv, uint64_t written, bool encodes) {
  if (opt.stats) {
    // A module that does not report does not count the characters it reads.
    const std::string chars = conv.reported() ? std::to_string(conv.chars_read()) : "unknown";
    fprintf(stderr, "%s: characters read: %s, bytes written: %" PRIu64 ", non-identical: %" PRIu64 "\n", prog,
            chars.c_str(), written, conv.nonid());
  }
  // A run that --unmappable=error stopped: its message said it all.
  if (opt.silent || conv.stopped_at_unmappable()) return;
  // Under --unmappable=error nothing was replaced; under --illegal=error
  // illegal input stopped the run.
  if (conv.unmapped().count > 0 && opt.unmappable != Unmappable::error) unmapped_line(opt, conv.unmapped());
  if (conv.unreported_nonid() > 0 && opt.unmappable != Unmappable::error) unreported_line(opt, conv.unreported_nonid());
  if (conv.illegal().count > 0 && opt.illegal != Illegal::error) illegal_line(opt, conv.illegal());
  allowed_lines(opt, conv, encodes);
}

bool progress_wanted(const Options &opt) {
  return opt.progress == ProgressMode::always || (opt.progress == ProgressMode::auto_ && isatty(2));
}

int run(int argc, char **argv) {
  Options opt = parse_options(argc, argv);
  if (opt.list) return list_modules(opt);
  if (opt.check) return check_files(opt);

  std::unique_ptr<Route> route = open_route(opt);
  // The module falls back to "?" in silence: say so once, before the run.
  if (opt.unmappable == Unmappable::transliterate && route->encodes() && !opt.silent) {
    std::string problem = translit_problem(route->desc);
    if (!problem.empty())
      warn(std::string("transliteration library ") + route->desc.translit_path + " " + problem +
           "; unmappable characters become ?");
  }

  if (opt.recursive)
    return convert_tree(opt, *route,
                        [&](const Converter &c, uint64_t written) { summary(opt, c, written, route->encodes()); });

  Inputs inputs;
  open_inputs(opt, &inputs);
  Target target = open_target(opt, inputs.files);
  // The output area is twice the read size: calls are cut to what it can
  // surely take, so that no size of input needs a bigger one.
  Output out(target.fd, target.name, std::max<size_t>(4096, 2 * opt.buffer_size));
  Progress progress(progress_wanted(opt));
  Converter conv(opt, *route, out, progress);
  JsonLines report;
  if (!opt.report.empty() && !report.open(opt.report))
    fail(EXIT_TROUBLE, "cannot open " + opt.report + ": " + errstr(errno));
  int code = convert_all(opt, *route, conv, out, progress, inputs.files, report);
  end_status_line();
  if ((code == 0 && !out.reader_gone()) || code == EXIT_ILLEGAL) summary(opt, conv, out.written(), route->encodes());
  if (report.is_open() && !report.close()) {
    warn("write error on " + opt.report + ": " + errstr(errno));
    code = std::max(code, EXIT_TROUBLE);
  }
  return close_target(target, code);
}

}  // namespace
}  // namespace hkconv

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, hkconv::remove_temp_on_signal);
  try {
    return hkconv::run(argc, argv);
  } catch (const hkconv::Exit &e) {
    if (hkconv::temp_path[0]) unlink(hkconv::temp_path);
    return e.code;
  }
}
