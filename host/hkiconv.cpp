// Host layer: finds a pair's module file, loads and checks it once per
// process, and forwards every call to the module's entry points.
#include "host/hkiconv.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using open_attr_fn = void *(*)(int, void *);
using open_fn = void *(*)();
using iconv_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);
using close_fn = void (*)(void *);
using ctl_fn = int (*)(void *, int, void *);
using iconvstr_fn = size_t (*)(char *, size_t *, char *, size_t *, int);

// One instance stands for one loaded library file. module_cache owns it and never drops it, so the
// raw pointers kept in handles and in LastError, and the strings handed out from it, stay valid
// until the process ends.
struct Module {
  std::string path;
  std::string from;  // canonical names, from the file name
  std::string to;
  void *dl = nullptr;
  open_fn open = nullptr;
  open_attr_fn open_attr = nullptr;
  iconv_fn iconv = nullptr;
  close_fn close = nullptr;
  ctl_fn ctl = nullptr;
  iconvstr_fn iconvstr = nullptr;
};

// Last failure of this thread. Conversion failures are frequent in normal
// streaming (E2BIG, EINVAL at a buffer end), so their text is built only when
// someone asks for it.
struct LastError {
  std::string text;
  int lazy_errno = 0;
  const Module *lazy_module = nullptr;
  // Doubles as the flag: while it is non-null, text is out of date and hk_iconv_strerror has to
  // build it from the lazy fields.
  const char *lazy_symbol = nullptr;
};
thread_local LastError last_error;

// Clears the lazy fields so that hk_iconv_strerror returns this text and not an older lazy
// failure. errno is set last because the string work before it may change it.
void set_error(int err, std::string msg) {
  last_error.text = std::move(msg);
  last_error.lazy_module = nullptr;
  last_error.lazy_symbol = nullptr;
  errno = err;
}

// Stores only a number and two pointers, so it cannot throw and costs little on the conversion
// path. m is null when the host itself rejects the arguments; symbol must outlive the call, which
// the string literals passed here do.
void set_lazy_error(int err, const Module *m, const char *symbol) {
  last_error.lazy_errno = err;
  last_error.lazy_module = m;
  last_error.lazy_symbol = symbol;
  errno = err;
}

struct DlCloser {
  void operator()(void *h) const {
    if (h) dlclose(h);
  }
};
using DlHandle = std::unique_ptr<void, DlCloser>;

// Spellings are compared with case and the separators "-", "_", ":", "."
// and blanks ignored; aliases then map onto the canonical spelling.
std::string name_key(std::string_view name) {
  std::string k;
  k.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == '_' || c == ':' || c == '.' || c == ' ') continue;
    // Folds ASCII letters by range, so the result does not depend on the locale: "Big5-HKSCS:2008"
    // becomes "BIG5HKSCS2008".
    k.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
  }
  return k;
}

struct Alias {
  const char *key;
  const char *canonical;
};
// Each key must be written as name_key produces it, upper case and without separators, or the
// comparison in canonical_name can never match.
constexpr Alias aliases[] = {
    {"UCS4BE", "UCS-4BE"},           {"UCS4", "UCS-4BE"},  // unmarked UCS-4 is big-endian
    {"ISO10646UCS4", "UCS-4BE"},     {"BIG5HKSCS2008", "BIG5-HKSCS2008"},
    {"BIG5HKSCS", "BIG5-HKSCS2008"},  // the current edition of HKSCS
};

// Canonical spelling of a name: the alias target, or the name itself.
std::string canonical_name(std::string_view name) {
  std::string k = name_key(name);
  for (const Alias &a : aliases)
    if (k == a.key) return a.canonical;
  // An unlisted name keeps its case and separators. "utf8" therefore stays "utf8" here, and
  // find_module reaches a file spelled "UTF-8" only through its directory scan.
  return std::string(name);
}

// Folds again after the alias step, so that all spellings of one encoding meet: "ucs-4" maps to
// "UCS-4BE" and then to "UCS4BE", the same key that "UCS-4BE" gives.
std::string canonical_key(std::string_view name) { return name_key(canonical_name(name)); }

// A module file's name as a conversion's name: the canonical spelling, UTF-8
// too (which the file search leaves as typed).
std::string display_name(std::string_view name) {
  if (name_key(name) == "UTF8") return "UTF-8";
  return canonical_name(name);
}

// Bytes per code unit of the encodings the host knows by name; 0 for others.
uint32_t unit_of(const std::string &canonical) {
  // Compares exact spellings, so the argument must have come through display_name, as the names in
  // Module have.
  if (canonical == "UCS-4BE") return 4;
  if (canonical == "UTF-8" || canonical == "BIG5-HKSCS2008") return 1;
  return 0;
}

bool valid_name(const char *name) {
  if (!name || !*name) return false;
  size_t n = 0;
  for (const char *p = name; *p; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    // The name becomes part of a file name: a "/" would lead out of the module directory, and "@"
    // separates the two encodings. n counts the bytes before this one, so 255 bytes pass and a
    // 256th is refused.
    if (c == '/' || c == '@' || c < 0x20 || c == 0x7F || n >= 255) return false;
  }
  return true;
}

bool is_regular_file(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

std::string own_module_dir() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void *>(&hk_iconv_open), &info) || !info.dli_fname || !*info.dli_fname) return {};
  char *real = realpath(info.dli_fname, nullptr);
  if (!real) return {};
  std::string p(real);
  free(real);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  return p.substr(0, slash) + "/iconv";
}

// No compiled-in directories: an installed copy must never reach into the
// build tree or the configure-time prefix, and a build tree's copy sits
// beside its own lib/iconv just as an installed one does.
std::vector<std::string> search_dirs(const char *module_dir) {
  // The first source that applies is the only one used; there is no falling back from a given
  // directory to the next source. secure_getenv yields null in a process running with raised
  // privileges, so the variable has no effect there.
  if (module_dir) return {module_dir};
  if (const char *env = secure_getenv(HK_ICONV_MODULE_DIR_ENV); env && *env) return {env};
  if (std::string own = own_module_dir(); !own.empty()) return {own};
  return {};
}

// The "<from>@<to>.so" files of one directory, sorted by name.
std::vector<std::pair<std::string, std::string>> module_files(const std::string &dir, bool *readable) {
  std::vector<std::pair<std::string, std::string>> out;
  DIR *d = opendir(dir.c_str());
  *readable = d != nullptr;
  // Returns with errno still as opendir left it; hk_iconv_list reads it for its message.
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    std::string_view n(e->d_name);
    if (n.size() < 6 || n.substr(n.size() - 3) != ".so") continue;
    size_t at = n.find('@');
    if (at == std::string_view::npos || at == 0 || at + 4 >= n.size()) continue;
    // The second length drops the first name, the "@" and ".so": "UTF-8@UCS-4BE.so" has 16
    // characters with "@" at 5, leaving 16 - 3 - 5 - 1 = 7 for "UCS-4BE".
    out.emplace_back(std::string(n.substr(0, at)), std::string(n.substr(at + 1, n.size() - 3 - at - 1)));
  }
  closedir(d);
  // readdir promises no order. Sorting makes the choice between two files with equal keys the same
  // on every run.
  std::sort(out.begin(), out.end());
  return out;
}

// Finds the module file serving the pair, or sets the error and returns "".
std::string find_module(const char *tocode, const char *fromcode, const char *module_dir) {
  std::string file = canonical_name(fromcode) + "@" + canonical_name(tocode) + ".so";
  std::vector<std::string> dirs = search_dirs(module_dir);
  for (const std::string &dir : dirs) {
    // An exact file name costs one stat; the directories are read only when no such file is found.
    if (std::string p = dir + "/" + file; is_regular_file(p)) return p;
  }
  // Other spellings in the file names themselves.
  std::string fk = canonical_key(fromcode), tk = canonical_key(tocode);
  for (const std::string &dir : dirs) {
    bool readable;
    for (auto &[f, t] : module_files(dir, &readable)) {
      std::string p = dir + "/" + f + "@" + t + ".so";
      if (canonical_key(f) == fk && canonical_key(t) == tk && is_regular_file(p)) return p;
    }
  }
  std::string where;
  for (const std::string &dir : dirs) where += (where.empty() ? "" : ", ") + dir;
  set_error(EINVAL, std::string("no conversion from ") + fromcode + " to " + tocode + ": no module " + file + " in " +
                        (where.empty() ? "(no module directory)" : where));
  return {};
}

template <typename F>
bool lookup(void *dl, const std::string &path, const char *symbol, F *out) {
  dlerror();
  void *p = dlsym(dl, symbol);
  if (!p) {
    set_error(ELIBBAD, path + ": missing symbol " + symbol);
    return false;
  }
  *out = reinterpret_cast<F>(p);
  return true;
}

std::unique_ptr<Module> load_module(const std::string &path) {
  // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a conversion.
  // RTLD_LOCAL keeps the modules' identically named entry points out of each other's symbol
  // resolution.
  DlHandle dl(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!dl) {
    const char *why = dlerror();
    set_error(ELIBBAD, "cannot load " + path + ": " + (why ? why : "unknown error"));
    return nullptr;
  }
  const int *version = nullptr;
  // The symbol is a data object, so the address found is that of the int itself. It is compared
  // before any entry point is looked up.
  if (!lookup(dl.get(), path, "_lib_version", &version)) return nullptr;
  if (*version != HK_ICONV_LIB_VERSION) {
    set_error(ELIBBAD, path + ": _lib_version is " + std::to_string(*version) + ", expected " +
                           std::to_string(HK_ICONV_LIB_VERSION));
    return nullptr;
  }
  auto m = std::make_unique<Module>();
  m->path = path;
  // The names as the file gives them, in their canonical spelling.
  const size_t slash = path.rfind('/');
  const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t at = base.find('@');
  m->from = display_name(base.substr(0, at));
  m->to = at == std::string::npos ? std::string() : display_name(base.substr(at + 1, base.size() - at - 1 - 3));
  if (!lookup(dl.get(), path, "_icv_open", &m->open) || !lookup(dl.get(), path, "_icv_open_attr", &m->open_attr) ||
      !lookup(dl.get(), path, "_icv_iconv", &m->iconv) || !lookup(dl.get(), path, "_icv_close", &m->close) ||
      !lookup(dl.get(), path, "_icv_iconvctl", &m->ctl) || !lookup(dl.get(), path, "_icv_iconvstr", &m->iconvstr))
    return nullptr;
  // Ownership leaves the closer only once every symbol is found; each earlier return unloads the
  // library. From here on nothing closes it.
  m->dl = dl.release();
  return m;
}

// Modules stay loaded for the life of the process: handles may be opened and
// closed at a high rate, and a module that is unloaded under a live handle
// would be a crash.
std::mutex cache_mutex;
// The map is allocated and never deleted, so no destructor runs at exit and handles still in use
// then keep their modules.
std::map<std::string, std::unique_ptr<Module>> &module_cache() {
  static auto *cache = new std::map<std::string, std::unique_ptr<Module>>;
  return *cache;
}

const Module *get_module(const char *tocode, const char *fromcode, const char *module_dir) {
  for (const char *name : {fromcode, tocode}) {
    if (!valid_name(name)) {
      set_error(EINVAL, std::string("invalid encoding name '") + (name ? name : "(null)") + "'");
      return nullptr;
    }
  }
  std::string path = find_module(tocode, fromcode, module_dir);
  if (path.empty()) return nullptr;
  // Keyed by the resolved path, so links to one file share one Module. Its names come from
  // whichever path loaded it first. If realpath fails, the unresolved path serves as the key.
  char *real = realpath(path.c_str(), nullptr);
  std::string key = real ? real : path;
  free(real);
  std::lock_guard<std::mutex> lock(cache_mutex);
  auto &cache = module_cache();
  if (auto it = cache.find(key); it != cache.end()) return it->second.get();
  // Loading happens under the lock, so two threads opening the same pair load it once. A failure
  // is not cached, and the next open tries again.
  std::unique_ptr<Module> m = load_module(path);
  if (!m) return nullptr;
  const Module *raw = m.get();
  cache.emplace(std::move(key), std::move(m));
  return raw;
}

}  // namespace

// The host's own figures of a conversion, for modules that do not report.
struct HostTally {
  uint64_t in_bytes = 0;
  uint64_t out_bytes = 0;
  uint64_t nonid_bytes = 0;
  int stop_errno = 0;
};

struct hk_iconv {
  const Module *module;
  void *cd;
  HostTally call;
  HostTally stream;
  bool stream_ended = false;  // a reset ended the stream; the next call with input starts anew
  // For a module that does not report: a second conversion of it, kept in
  // step with the first, that counts what a failed call converted (below).
  void *shadow = nullptr;
  std::vector<char> scratch;  // the shadow's output, thrown away
};
// The function hk_iconv hides the struct's plain name.
using Handle = struct hk_iconv;

namespace {

// A call that fails returns no count (iconv(3) has none to give), though it
// may have converted characters without a code before it stopped. The
// shadow conversion, in the same state, gets the input the first consumed,
// with room to spare: it converts the same characters the same way and ends
// with all of it consumed, so it succeeds, and its result is the count the
// first could not return. What the first wrote beyond that without consuming
// more (a held letter that the next character, seen but not consumed, sent
// out) the shadow writes from the rest of the input with room for exactly
// that, so that it stops where the first stopped. Returns false when the
// shadow can no longer follow.
bool replay(Handle *h, char *in, size_t in_len, size_t consumed, char **outbuf, size_t written, uint64_t *count) {
  *count = 0;
  try {
    h->scratch.resize(written + 64);
  } catch (const std::bad_alloc &) {
    return false;
  }
  char *const scratch = h->scratch.data();
  char *op = scratch;
  size_t ol = written;
  if (in == nullptr) {
    if (outbuf == nullptr || *outbuf == nullptr) h->module->iconv(h->shadow, nullptr, nullptr, nullptr, nullptr);
    else h->module->iconv(h->shadow, nullptr, nullptr, &op, &ol);
    return ol == 0;
  }
  char *ip = in;
  if (consumed != 0) {
    size_t il = consumed;
    ol = written + 64;
    const size_t r = h->module->iconv(h->shadow, &ip, &il, &op, &ol);
    if (r == static_cast<size_t>(-1) || il != 0 || static_cast<size_t>(op - scratch) > written) return false;
    *count = r;
  }
  const size_t more = written - static_cast<size_t>(op - scratch);
  if (more == 0) return true;
  size_t il = in_len - consumed;
  ol = more;
  h->module->iconv(h->shadow, &ip, &il, &op, &ol);
  return ip == in + consumed && ol == 0;
}

void drop_shadow(Handle *h) {
  if (h->shadow != nullptr) h->module->close(h->shadow);
  h->shadow = nullptr;
}

}  // namespace

extern "C" {

hk_iconv_t hk_iconv_open(const char *tocode, const char *fromcode) {
  return hk_iconv_open_ex(tocode, fromcode, 0, nullptr);
}

hk_iconv_t hk_iconv_open_ex(const char *tocode, const char *fromcode, int flags, const char *module_dir) {
  try {
    const Module *m = get_module(tocode, fromcode, module_dir);
    if (!m) return nullptr;
    auto h = std::make_unique<Handle>();
    errno = 0;
    void *cd = m->open_attr(flags, nullptr);
    if (cd == reinterpret_cast<void *>(-1) || cd == nullptr) {
      int err = errno ? errno : ENOMEM;
      set_error(err, m->path + ": _icv_open_attr failed: " + strerror(err));
      return nullptr;
    }
    h->module = m;
    h->cd = cd;
    // A module that does not report gets the shadow conversion that counts for it.
    hk_iconv_report_t probe{};
    probe.size = sizeof probe;
    if (m->ctl(cd, HK_ICONV_CTL_REPORT_CALL, &probe) != 0) {
      errno = 0;
      void *shadow = m->open_attr(flags, nullptr);
      if (shadow == reinterpret_cast<void *>(-1) || shadow == nullptr) {
        int err = errno ? errno : ENOMEM;
        m->close(cd);
        set_error(err, m->path + ": _icv_open_attr failed: " + strerror(err));
        return nullptr;
      }
      h->shadow = shadow;
    }
    return h.release();
  } catch (const std::bad_alloc &) {
    set_error(ENOMEM, "out of memory");
    return nullptr;
  }
}

size_t hk_iconv(hk_iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  if (!cd) {
    set_lazy_error(EBADF, nullptr, "hk_iconv");
    return static_cast<size_t>(-1);
  }
  const bool has_input = inbuf != nullptr && *inbuf != nullptr;
  char *const in_before = has_input ? *inbuf : nullptr;
  const size_t in_len = has_input && inbytesleft != nullptr ? *inbytesleft : 0;
  const char *out_before = outbuf != nullptr ? *outbuf : nullptr;
  size_t r = cd->module->iconv(cd->cd, inbuf, inbytesleft, outbuf, outbytesleft);
  const int err = r == static_cast<size_t>(-1) ? errno : 0;
  const int errno_after = errno;
  uint64_t replayed = 0;
  if (cd->shadow != nullptr && (has_input ? out_before != nullptr : true)) {
    const size_t written = out_before != nullptr ? static_cast<size_t>(*outbuf - out_before) : 0;
    if (!replay(cd, in_before, in_len, has_input ? static_cast<size_t>(*inbuf - in_before) : 0, outbuf, written,
                &replayed))
      drop_shadow(cd);
  }
  if (has_input && cd->stream_ended) {
    cd->stream = HostTally{};
    cd->stream_ended = false;
  }
  cd->call = HostTally{};
  if (has_input) cd->call.in_bytes = static_cast<uint64_t>(*inbuf - in_before);
  if (out_before != nullptr) cd->call.out_bytes = static_cast<uint64_t>(*outbuf - out_before);
  if (has_input) cd->call.nonid_bytes = err == 0 ? r : replayed;
  cd->call.stop_errno = err;
  cd->stream.in_bytes += cd->call.in_bytes;
  cd->stream.out_bytes += cd->call.out_bytes;
  cd->stream.nonid_bytes += cd->call.nonid_bytes;
  cd->stream.stop_errno = err;
  if (!has_input) cd->stream_ended = true;
  if (err != 0) set_lazy_error(err, cd->module, "_icv_iconv");
  errno = err != 0 ? err : errno_after;
  return r;
}

int hk_iconvctl(hk_iconv_t cd, int request, void *arg) {
  if (!cd || !arg) {
    set_lazy_error(cd ? EINVAL : EBADF, nullptr, "hk_iconvctl");
    return -1;
  }
  int r = cd->module->ctl(cd->cd, request, arg);
  if (r == -1) set_lazy_error(errno, cd->module, "_icv_iconvctl");
  // The shadow follows every change of the behaviour flags.
  if (r == 0 && cd->shadow != nullptr &&
      (request == CTL_SET_FLAGS || request == CTL_SET_DISCARD || request == CTL_SET_TRANSLITERATE)) {
    int value = *static_cast<int *>(arg);
    const int saved = errno;
    if (cd->module->ctl(cd->shadow, request, &value) != 0) drop_shadow(cd);
    errno = saved;
  }
  return r;
}

int hk_iconv_close(hk_iconv_t cd) {
  if (!cd) {
    set_lazy_error(EBADF, nullptr, "hk_iconv_close");
    return -1;
  }
  cd->module->close(cd->cd);
  drop_shadow(cd);
  delete cd;
  return 0;
}

size_t hk_iconvstr(const char *tocode, const char *fromcode, char *input, size_t *input_len, char *output,
                   size_t *output_len, int flags, const char *module_dir) {
  try {
    const Module *m = get_module(tocode, fromcode, module_dir);
    if (!m) return static_cast<size_t>(-1);
    size_t r = m->iconvstr(input, input_len, output, output_len, flags);
    if (r == static_cast<size_t>(-1)) set_lazy_error(errno, m, "_icv_iconvstr");
    return r;
  } catch (const std::bad_alloc &) {
    set_error(ENOMEM, "out of memory");
    return static_cast<size_t>(-1);
  }
}

const char *hk_iconv_strerror(void) {
  LastError &e = last_error;
  // Builds the text once and then clears the flag, so repeated calls return the same string. errno
  // is restored because building the text may change it. Successful calls do not clear an earlier
  // failure's text.
  if (e.lazy_symbol) {
    int saved = errno;
    try {
      e.text =
          (e.lazy_module ? e.lazy_module->path + ": " : std::string()) + e.lazy_symbol + ": " + strerror(e.lazy_errno);
    } catch (const std::bad_alloc &) {
      e.text.clear();
    }
    e.lazy_symbol = nullptr;
    e.lazy_module = nullptr;
    errno = saved;
  }
  // Points into this thread's storage: a later failure recorded on the thread can replace the
  // text, so a caller who needs it longer must copy it.
  return e.text.c_str();
}

int hk_iconv_report(hk_iconv_t cd, int which, hk_iconv_report_t *report) {
  if (!cd || !report || (which != HK_ICONV_CTL_REPORT_CALL && which != HK_ICONV_CTL_REPORT_STREAM) ||
      report->size < HK_ICONV_REPORT_V1_SIZE) {
    set_lazy_error(cd ? EINVAL : EBADF, nullptr, "hk_iconv_report");
    return -1;
  }
  if (cd->module->ctl(cd->cd, which, report) == 0) return 0;
  const int err = errno;
  const HostTally &t = which == HK_ICONV_CTL_REPORT_CALL ? cd->call : cd->stream;
  // Only the part the caller's record has (a version 1 record is shorter).
  const bool v1 = report->size < sizeof(hk_iconv_report_t);
  memset(static_cast<void *>(report), 0, v1 ? HK_ICONV_REPORT_V1_SIZE : sizeof(hk_iconv_report_t));
  report->size = v1 ? HK_ICONV_REPORT_V1_SIZE : sizeof(hk_iconv_report_t);
  report->version = v1 ? 1 : HK_ICONV_REPORT_VERSION;
  report->in_bytes = t.in_bytes;
  report->out_bytes = t.out_bytes;
  report->nonid_bytes = t.nonid_bytes;
  report->stop_errno = t.stop_errno;
  if (err == ENOTSUP)
    set_error(ENOTSUP, cd->module->path + ": the module does not report what became of each character");
  else set_lazy_error(err, cd->module, "_icv_iconvctl");
  return -1;
}

int hk_iconv_describe(hk_iconv_t cd, hk_iconv_description_t *desc) {
  if (!cd || !desc || desc->size < sizeof(hk_iconv_description_t)) {
    set_lazy_error(cd ? EINVAL : EBADF, nullptr, "hk_iconv_describe");
    return -1;
  }
  if (cd->module->ctl(cd->cd, HK_ICONV_CTL_DESCRIBE, desc) == 0) return 0;
  const int err = errno;
  *desc = hk_iconv_description_t{};
  desc->size = sizeof(hk_iconv_description_t);
  desc->version = HK_ICONV_DESCRIPTION_VERSION;
  // These strings belong to the cached Module, not to the handle, so they outlive hk_iconv_close.
  desc->from = cd->module->from.c_str();
  desc->to = cd->module->to.c_str();
  desc->from_unit = unit_of(cd->module->from);
  desc->to_unit = unit_of(cd->module->to);
  desc->translit_path = "";
  desc->translit_error = "";
  if (err == ENOTSUP) set_error(ENOTSUP, cd->module->path + ": the module does not describe its conversion");
  else set_lazy_error(err, cd->module, "_icv_iconvctl");
  return -1;
}

const char *hk_iconv_module_path(hk_iconv_t cd) {
  if (!cd) {
    set_lazy_error(EBADF, nullptr, "hk_iconv_module_path");
    return nullptr;
  }
  return cd->module->path.c_str();
}

// Works from file names alone and loads nothing. fn may be null to get just the count; a non-zero
// return from it ends the listing, with that entry included in the count.
int hk_iconv_list(const char *module_dir, hk_iconv_list_fn fn, void *ctx) {
  try {
    std::vector<std::pair<std::string, std::string>> seen;
    int count = 0;
    for (const std::string &dir : search_dirs(module_dir)) {
      bool readable;
      auto files = module_files(dir, &readable);
      // An unreadable directory is an error only when the caller named it; otherwise it adds
      // nothing to the count.
      if (!readable && module_dir) {
        int err = errno;
        set_error(err, "cannot read module directory " + dir + ": " + strerror(err));
        return -1;
      }
      for (auto &[f, t] : files) {
        std::pair<std::string, std::string> key(canonical_key(f), canonical_key(t));
        // Files whose names differ only in spelling are listed once, under the one that sorts
        // first: "UTF-8@UCS-4BE.so" comes before "utf-8@UCS-4.so" and hides it.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        ++count;
        std::string path = dir + "/" + f + "@" + t + ".so";
        if (fn && fn(f.c_str(), t.c_str(), path.c_str(), ctx)) return count;
      }
    }
    return count;
  } catch (const std::bad_alloc &) {
    set_error(ENOMEM, "out of memory");
    return -1;
  }
}

}  // extern "C"
