// hkconv -r. Each output is written under a name no reader looks at (an
// unnamed file where the file system has them, else a hidden temporary one)
// and put in place whole when its input converted without fault, so a
// kill or a crash leaves no half file and --skip-existing resumes a run.
// Files convert a file per thread; what they print, their summaries and
// their report lines come out in the walk's order.
#include "cli/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cli/common.h"
#include "cli/parallel.h"
#include "cli/progress.h"

namespace hkconv {

namespace {

std::string join(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string base_name(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parent_of(const std::string &p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

bool in(const std::vector<std::pair<dev_t, ino_t>> &v, const struct stat &st) {
  return std::find(v.begin(), v.end(), std::make_pair(st.st_dev, st.st_ino)) != v.end();
}

void walk_dir(const std::string &dir, const std::string &rel, const WalkOptions &w,
              std::vector<std::pair<dev_t, ino_t>> &above, const std::function<void(TreeEntry &&)> &visit) {
  DIR *d = opendir(dir.c_str());
  if (!d) {
    TreeEntry e;
    e.kind = TreeEntry::unreadable;
    e.path = dir;
    e.relative = rel;
    e.error = "cannot read directory " + dir + ": " + errstr(errno);
    visit(std::move(e));
    return;
  }
  std::vector<std::string> names;
  while (dirent *de = readdir(d))
    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0) names.emplace_back(de->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    TreeEntry e;
    e.path = join(dir, name);
    e.relative = rel.empty() ? name : rel + "/" + name;
    int rc = w.follow_symlinks ? stat(e.path.c_str(), &e.st) : lstat(e.path.c_str(), &e.st);
    if (rc != 0) {
      e.kind = TreeEntry::unreadable;
      e.error = "cannot open " + e.path + ": " + errstr(errno);
    } else if (S_ISLNK(e.st.st_mode)) {
      e.kind = TreeEntry::symlink;
    } else if (S_ISDIR(e.st.st_mode)) {
      if (in(w.skip, e.st)) continue;
      if (in(above, e.st)) {
        e.kind = TreeEntry::unreadable;
        e.error = "cannot read directory " + e.path + ": a symbolic link loop";
      } else {
        above.emplace_back(e.st.st_dev, e.st.st_ino);
        walk_dir(e.path, e.relative, w, above, visit);
        above.pop_back();
        continue;
      }
    } else if (!S_ISREG(e.st.st_mode)) {
      e.kind = TreeEntry::other;
    } else if (in(w.skip, e.st)) {
      continue;
    }
    visit(std::move(e));
  }
}

}  // namespace

void walk_tree(const std::vector<std::string> &roots, const WalkOptions &w,
               const std::function<void(TreeEntry &&)> &visit) {
  for (const std::string &root : roots) {
    TreeEntry e;
    e.path = root;
    e.relative = base_name(root);
    e.root = true;
    if (stat(root.c_str(), &e.st) != 0) {
      e.kind = TreeEntry::unreadable;
      e.error = "cannot open " + root + ": " + errstr(errno);
    } else if (S_ISDIR(e.st.st_mode)) {
      std::vector<std::pair<dev_t, ino_t>> above{{e.st.st_dev, e.st.st_ino}};
      walk_dir(root, "", w, above, visit);
      continue;
    } else if (!S_ISREG(e.st.st_mode)) {
      e.kind = TreeEntry::other;
    }
    visit(std::move(e));
  }
}

std::string message_text(const std::string &messages) {
  std::string text, head = std::string(prog) + ": ";
  size_t at = 0;
  while (at < messages.size()) {
    size_t nl = messages.find('\n', at);
    if (nl == std::string::npos) nl = messages.size();
    std::string line = messages.substr(at, nl - at);
    if (line.rfind(head, 0) == 0) line.erase(0, head.size());
    text += (text.empty() ? "" : "\n") + line;
    at = nl + 1;
  }
  return text;
}

FileReport file_report(const InputFile &f, const Converter &conv, uint64_t bytes_out, int status,
                       const std::string &messages) {
  FileReport r;
  r.path = f.name;
  r.status = status;
  r.bytes_in = S_ISREG(f.st.st_mode) ? uint64_t(f.st.st_size) : 0;
  r.bytes_out = bytes_out;
  r.characters = conv.chars_read();
  r.unmappable = conv.unmapped().count;
  r.transliterated = conv.unmapped().transliterated;
  r.illegal = conv.illegal().count;
  r.non_identical = conv.nonid();
  // The places as the summary says them, without the file's name.
  auto place = [&](std::string where) {
    const std::string of = " of " + f.name;
    size_t at = where.find(of);
    if (at != std::string::npos) where.erase(at, of.size());
    return where;
  };
  if ((r.have_first_unmappable = conv.unmapped().have_first)) {
    r.first_unmappable = code_point_name(conv.unmapped().first_cp);
    r.first_unmappable_at = place(conv.unmapped().first_where);
  }
  if ((r.have_first_illegal = conv.illegal().have_first)) {
    r.first_illegal = conv.illegal().first_bytes;
    r.first_illegal_at = place(conv.illegal().first_where);
  }
  if (status != 0) r.error = message_text(messages);
  return r;
}

namespace {

// Hidden temporary outputs being written, a slot a thread, for the signal
// handler (files without a name need no removal).
constexpr size_t MAX_SLOTS = 1024;
std::array<char, PATH_MAX> *temp_slots = nullptr;
size_t temp_slot_count = 0;

mode_t current_umask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

// mkdir -p; true when the directory is there.
bool make_dirs(const std::string &dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
  if (errno != ENOENT) return false;
  std::string up = parent_of(dir);
  if (up != dir && !make_dirs(up)) return false;
  return mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}

// One file of the tree, as converted (or not) on some thread.
struct Job {
  TreeEntry entry;
  std::string output;  // where it goes; empty when it is not converted
  FileReport report;
  std::string messages;
  std::unique_ptr<Options> opt;  // the run's, with buffers to the file's size
  std::unique_ptr<Output> out;
  std::unique_ptr<Progress> quiet;
  std::unique_ptr<Converter> conv;
  int code = 0;
  bool done = false;
};

class TreeRun {
 public:
  TreeRun(const Options &o, mode_t mask) : opt_(o), mask_(mask) {}

  // Converts job j on this thread with this route, into slot `slot`.
  void convert(Job &j, Route &route, size_t slot) {
    FileReport &r = j.report;
    r.path = j.entry.path;
    switch (j.entry.kind) {
      case TreeEntry::symlink: r.skipped = "symbolic link"; return;
      case TreeEntry::other: r.skipped = "not a regular file"; return;
      case TreeEntry::unreadable: return trouble(j, EXIT_ILLEGAL, j.entry.error);
      case TreeEntry::file: break;
    }
    if (!j.report.error.empty()) return;  // refused before the run (a second input for one output)
    r.bytes_in = uint64_t(j.entry.st.st_size);
    struct stat ost;
    if (opt_.skip_existing && lstat(j.output.c_str(), &ost) == 0) {
      r.skipped = "exists";
      return;
    }
    InputFile f;
    f.arg = f.name = j.entry.path;
    // Links under a root are not followed unless asked; a root is, as named.
    const bool nofollow = !opt_.follow_symlinks && !j.entry.root;
    f.fd = open(f.name.c_str(), O_RDONLY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
    if (f.fd < 0) return trouble(j, EXIT_ILLEGAL, "cannot open " + f.name + ": " + errstr(errno));
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } in_closer{f.fd};
    if (fstat(f.fd, &f.st) != 0) return trouble(j, EXIT_ILLEGAL, "cannot read " + f.name + ": " + errstr(errno));
    const std::string dir = parent_of(j.output);
    // Files come a directory after another: the last one made is remembered.
    thread_local std::string made;
    if (dir != made) {
      if (!make_dirs(dir)) return trouble(j, EXIT_TROUBLE, "cannot create directory " + dir + ": " + errstr(errno));
      made = dir;
    }
    // An unnamed file, given its name when done; where the file system has
    // none, a hidden one renamed.
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666 & ~mask_);
    const bool unnamed = fd >= 0;
    char *temp = temp_slots[slot].data();
    if (!unnamed) {
      if (!hidden_temp(dir, j.output, temp))
        return trouble(j, EXIT_TROUBLE, "cannot create a temporary file in " + dir + ": " + errstr(errno));
      fd = open(temp, O_WRONLY | O_CLOEXEC);
      if (fd < 0) return trouble(j, EXIT_TROUBLE, "cannot open " + std::string(temp) + ": " + errstr(errno));
    }
    // A small file gets buffers its size: read whole either way, it
    // converts the same, without filling buffers it never uses.
    j.opt = std::make_unique<Options>(opt_);
    j.opt->buffer_size = std::min(opt_.buffer_size, std::max<size_t>(4096, size_t(f.st.st_size) + 64));
    j.out = std::make_unique<Output>(fd, j.output, std::max<size_t>(4096, 2 * j.opt->buffer_size));
    j.quiet = std::make_unique<Progress>(false);
    reset_route(route);
    j.conv = std::make_unique<Converter>(*j.opt, route, *j.out, *j.quiet);
    j.code = holding_messages(&j.messages, [&] {
      j.conv->convert(f);
      j.out->drain();
    });
    if (j.code == 0) place(j, f, fd, unnamed, temp);
    if (close(fd) != 0 && j.code == 0) {
      warn_held(j, "write error on " + j.output + ": " + errstr(errno));
      unlink(j.output.c_str());
      j.code = EXIT_TROUBLE;
    }
    if (temp[0]) unlink(temp);  // not put in place
    temp[0] = 0;
    r = file_report(f, *j.conv, j.out->written(), j.code, j.messages);
    if (j.code == 0) r.output = j.output;  // a failed file leaves none
  }

 private:
  // A hidden empty file beside the output, its name in temp (the slot the
  // signal handler removes).
  bool hidden_temp(const std::string &dir, const std::string &output, char *temp) {
    // Appended rather than "." + name: g++ 12 at -O3 takes the prepend for an
    // overlapping copy (GCC bug 105329).
    std::string name(1, '.');
    name.append(base_name(output)).append(".hkconv-XXXXXX");
    std::string tmpl = join(dir, name);
    if (tmpl.size() >= PATH_MAX) return (errno = ENAMETOOLONG, false);
    char path[PATH_MAX];
    memcpy(path, tmpl.c_str(), tmpl.size() + 1);
    int fd = mkstemp(path);
    if (fd < 0) return false;
    fchmod(fd, 0666 & ~mask_);
    close(fd);
    memcpy(temp, path, tmpl.size() + 1);
    return true;
  }

  // The converted output under its name. An old output there is replaced
  // whole, unless it is the input itself.
  void place(Job &j, const InputFile &f, int fd, bool unnamed, char *temp) {
    const char *out = j.output.c_str();
    if (unnamed) {
      if (link_unnamed(fd, out) == 0) return;
      if (errno != EEXIST) return place_failed(j);
      struct stat ost;
      if (stat(out, &ost) == 0 && ost.st_dev == f.st.st_dev && ost.st_ino == f.st.st_ino) {
        warn_held(j, "input file " + f.name + " is also the output");
        j.code = EXIT_TROUBLE;
        return;
      }
      if (!hidden_temp(parent_of(j.output), j.output, temp)) return place_failed(j);
      unlink(temp);
      if (link_unnamed(fd, temp) != 0) return place_failed(j);
    }
    struct stat ost;
    if (stat(out, &ost) == 0 && ost.st_dev == f.st.st_dev && ost.st_ino == f.st.st_ino) {
      warn_held(j, "input file " + f.name + " is also the output");
      j.code = EXIT_TROUBLE;
    } else if (rename(temp, out) != 0) {
      place_failed(j);
    } else {
      temp[0] = 0;
    }
  }

  void place_failed(Job &j) {
    warn_held(j, "cannot write " + j.output + ": " + errstr(errno));
    j.code = EXIT_TROUBLE;
  }

  // linkat of an unnamed file: by its descriptor where allowed, else
  // through /proc.
  static int link_unnamed(int fd, const char *path) {
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW);
  }

  void warn_held(Job &j, const std::string &msg) { j.messages += std::string(prog) + ": " + msg + "\n"; }
  void trouble(Job &j, int code, const std::string &msg) {
    warn_held(j, msg);
    j.code = code;
    j.report.status = code;
    j.report.error = msg;
  }

  const Options &opt_;
  mode_t mask_;
};

// The totals line at the end of a tree.
void total_line(const Options &o, size_t files, size_t converted, size_t skipped, size_t failed, uint64_t in,
                uint64_t out, const Converter &total) {
  if (o.silent) return;
  fprintf(stderr,
          "%s: %zu file%s: %zu converted, %zu skipped, %zu failed; %" PRIu64 " bytes in, %" PRIu64
          " bytes out; %" PRIu64 " character%s with no code, %" PRIu64 " illegal sequence%s\n",
          prog, files, files == 1 ? "" : "s", converted, skipped, failed, in, out, total.unmapped().count,
          total.unmapped().count == 1 ? "" : "s", total.illegal().count, total.illegal().count == 1 ? "" : "s");
}

}  // namespace

void remove_tree_temps() {
  for (size_t i = 0; i < temp_slot_count; ++i)
    if (temp_slots[i][0]) unlink(temp_slots[i].data());
}

namespace {

using Jobs = std::vector<std::unique_ptr<Job>>;

// The walk as jobs, each file with its output; *bytes: the files' sizes.
Jobs plan_tree(const Options &o, const WalkOptions &w, uint64_t *bytes) {
  Jobs jobs;
  std::set<std::string> outputs;
  walk_tree(o.inputs, w, [&](TreeEntry &&e) {
    auto j = std::make_unique<Job>();
    j->entry = std::move(e);
    if (j->entry.kind == TreeEntry::file) {
      j->output = join(o.output_dir, j->entry.relative);
      *bytes += uint64_t(j->entry.st.st_size);
      // Two roots with a file of the same relative path: the first wins.
      if (!outputs.insert(j->output).second) {
        j->report.error = j->entry.path + ": " + j->output + " is the output of an earlier input";
        j->messages = std::string(prog) + ": " + j->report.error + "\n";
        j->code = j->report.status = EXIT_ILLEGAL;
      }
    }
    jobs.push_back(std::move(j));
  });
  return jobs;
}

// Jobs handed to workers in order, at most `window` ahead of the one
// printed next (each holds its buffers till then). Workers wait for room,
// the printing thread for the next file: apart, and the printer, behind,
// sleeps until the file it waits for and a batch more are done, so that it
// is not woken for every small file.
class JobQueue {
 public:
  JobQueue(Jobs &jobs, size_t window) : jobs_(jobs), window_(window) {}

  bool take(size_t *i) {
    std::unique_lock<std::mutex> l(m_);
    ++room_waiters_;
    room_.wait(l, [&] { return next_ >= jobs_.size() || next_ < printed_ + window_; });
    --room_waiters_;
    if (next_ >= jobs_.size()) return false;
    *i = next_++;
    return true;
  }
  void finish(size_t i) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> l(m_);
      jobs_[i]->done = true;
      ++completed_;
      wake = asleep_ && jobs_[wait_for_]->done && completed_ >= wake_at_;
      if (wake) asleep_ = false;
    }
    if (wake) finished_.notify_one();
  }
  void wait(size_t i) {
    std::unique_lock<std::mutex> l(m_);
    Job &j = *jobs_[i];
    if (j.done) return;
    wait_for_ = i;
    wake_at_ = std::min({completed_ + window_ / 2, i + window_, jobs_.size()});
    asleep_ = true;
    finished_.wait(l, [&] { return j.done && completed_ >= wake_at_; });
    asleep_ = false;
  }
  // Room for workers that wait for it comes a quarter window at a time.
  void printed(size_t n) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> l(m_);
      printed_ = n;
      wake = room_waiters_ > 0 && n % std::max<size_t>(1, window_ / 4) == 0;
    }
    if (wake) room_.notify_all();
  }
  // No files left: workers still waiting for room end.
  void close() { room_.notify_all(); }

 private:
  Jobs &jobs_;
  const size_t window_;
  std::mutex m_;
  std::condition_variable room_, finished_;
  size_t next_ = 0, printed_ = 0, completed_ = 0, wait_for_ = 0, wake_at_ = 0, room_waiters_ = 0;
  bool asleep_ = false;
};

// The run's figures, file by file.
struct Totals {
  int worst = 0;
  size_t converted = 0, skipped = 0, failed = 0;
  uint64_t bytes_in = 0, bytes_out = 0;

  void add(const FileReport &r) {
    worst = std::max(worst, r.status);
    if (r.status != 0) ++failed;
    else if (!r.skipped.empty()) ++skipped;
    else ++converted;
    // Of the outputs put in place.
    const bool kept = r.status == 0 && r.skipped.empty();
    bytes_in += kept ? r.bytes_in : 0;
    bytes_out += kept ? r.bytes_out : 0;
  }
};

// What a file printed, its summary and its report line, in its turn.
void print_job(const Options &o, const Job &j, const SummaryFn &summary, JsonLines &report) {
  if (o.verbose) {
    end_status_line();
    fprintf(stderr, "%s:\n", j.entry.path.c_str());
  }
  if (!j.messages.empty()) {
    end_status_line();
    fputs(j.messages.c_str(), stderr);
  }
  if (j.conv && (j.code == 0 || j.code == EXIT_ILLEGAL)) {
    end_status_line();
    summary(*j.conv, j.out->written());
  }
  if (report.is_open()) report.write(j.report.json());
}

}  // namespace

int convert_tree(const Options &o, Route &route, const SummaryFn &summary) {
  if (!make_dirs(o.output_dir)) fail(EXIT_TROUBLE, "cannot create directory " + o.output_dir + ": " + errstr(errno));
  WalkOptions w;
  w.follow_symlinks = o.follow_symlinks;
  struct stat st;
  if (stat(o.output_dir.c_str(), &st) == 0) w.skip.emplace_back(st.st_dev, st.st_ino);
  JsonLines report;
  if (!o.report.empty() && !report.open(o.report)) fail(EXIT_TROUBLE, "cannot open " + o.report + ": " + errstr(errno));
  // The report being written, inside a root, is not one of its files.
  if (report.is_open() && o.report != "-" && stat(o.report.c_str(), &st) == 0)
    w.skip.emplace_back(st.st_dev, st.st_ino);
  uint64_t total_bytes = 0;
  Jobs jobs = plan_tree(o, w, &total_bytes);

  const size_t threads = std::max<size_t>(1, std::min<size_t>({thread_count(o), jobs.size(), MAX_SLOTS}));
  std::vector<std::unique_ptr<Route>> routes;
  for (size_t i = 0; i < threads; ++i) routes.push_back(open_route(o));
  std::vector<std::array<char, PATH_MAX>> slots(threads);
  for (auto &s : slots) s[0] = 0;
  temp_slots = slots.data();
  temp_slot_count = threads;

  TreeRun run(o, current_umask());
  JobQueue queue(jobs, 8 * threads + 16);
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (size_t i; queue.take(&i);) {
        run.convert(*jobs[i], *routes[t], t);
        queue.finish(i);
      }
    });

  Output none(-1, "", 0);
  Progress quiet(false);
  Converter total(o, route, none, quiet);
  Progress progress(o.progress == ProgressMode::always || (o.progress == ProgressMode::auto_ && isatty(2)));
  progress.start(std::to_string(jobs.size()) + " files", total_bytes);
  Totals sums;
  for (size_t i = 0; i < jobs.size(); ++i) {
    queue.wait(i);
    const Job &j = *jobs[i];
    print_job(o, j, summary, report);
    if (j.conv) total.merge(*j.conv);
    sums.add(j.report);
    progress.add(j.entry.kind == TreeEntry::file ? uint64_t(j.entry.st.st_size) : 0);
    jobs[i].reset();
    queue.printed(i + 1);
  }
  queue.close();
  for (std::thread &t : workers) t.join();
  temp_slot_count = 0;
  progress.finish();
  total_line(o, sums.converted + sums.skipped + sums.failed, sums.converted, sums.skipped, sums.failed, sums.bytes_in,
             sums.bytes_out, total);
  int worst = sums.worst;
  if (report.is_open() && !report.close()) {
    warn("write error on " + o.report + ": " + errstr(errno));
    worst = std::max(worst, EXIT_TROUBLE);
  }
  return worst;
}

}  // namespace hkconv
