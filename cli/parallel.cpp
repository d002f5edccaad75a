// Pieces of one input on several threads. A piece ends just after a line
// feed: no character, composite sequence (a held Ê waits for its mark), hex
// string ("IL--XX", "NI--XX") or illegal sequence takes a line feed in, so
// each piece converts alone exactly as it does within the whole. Pieces are
// converted ahead into memory, a bounded window of them, and written in
// order; the first piece that stops the run decides, as it would alone.
#include "cli/parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/common.h"

namespace hkconv {

void Output::put(const char *p, size_t n) {
  if (n <= room()) {  // small: with what waits
    memcpy(pos(), p, n);
    advance_to(pos() + n);
    return;
  }
  // Large: what waits, then the bytes themselves, without a copy.
  drain();
  send(p, n, &written_);
}

void Converter::merge(const Converter &piece) {
  auto add = [](Lost &a, const Lost &b) {
    if (!a.have_first && b.have_first) {
      const uint64_t count = a.count, transliterated = a.transliterated;
      a = b;
      a.count = count;
      a.transliterated = transliterated;
    }
    a.count += b.count;
    a.transliterated += b.transliterated;
  };
  add(unmapped_, piece.unmapped_);
  add(illegal_, piece.illegal_);
  chars_read_ += piece.chars_read_;
  nonid_bytes_ += piece.nonid_bytes_;
  stopped_at_unmappable_ = stopped_at_unmappable_ || piece.stopped_at_unmappable_;
}

unsigned thread_count(const Options &o) {
  if (o.jobs > 0) return o.jobs;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? unsigned(n) : 1;
}

namespace {

// Reading a file inside a window of this size when looking for a line feed.
constexpr size_t SCAN = size_t{64} * 1024;
// Files of fewer pieces than this run on one thread: starting more costs
// more than it saves.
constexpr uint64_t MIN_PIECES = 8;
// A piece this many times the piece size (a stretch without a line feed)
// is not held in memory: the writer converts it straight out in its turn.
constexpr uint64_t LONG_PIECE = 8;

// Encodings whose decoder or encoder carries a shift state across lines.
bool stateful(const std::string &name) {
  std::string n;
  for (char c : name)
    if (isalnum(static_cast<unsigned char>(c))) n += char(toupper(static_cast<unsigned char>(c)));
  return n.find("2022") != std::string::npos || n.rfind("HZ", 0) == 0 || n.find("UTF7") != std::string::npos;
}

// UTF-8 text in the C library's encoding `code`, or "" (and *ok false) when
// it has none.
std::string in_encoding(const std::string &code, std::string utf8, bool *ok) {
  *ok = false;
  iconv_t cd = iconv_open(code.c_str(), "UTF-8");
  if (cd == iconv_t(-1)) return "";
  char out[64];
  char *ip = utf8.data(), *op = out;
  size_t il = utf8.size(), ol = sizeof out;
  bool good = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1);
  iconv_close(cd);
  *ok = good;
  return good ? std::string(out, size_t(op - out)) : "";
}

// Where a piece may start: after a line feed of the input, and not on a
// byte-order mark, which a fresh stream would drop where the whole keeps it
// as a character.
struct SplitRule {
  bool ok = false;
  std::string mark;
};

SplitRule split_rule(const Options &o, const Route &r) {
  SplitRule rule;
  bool ok = false;
  if (r.before == iconv_t(-1)) {
    if (r.desc.from_unit != 1 || !r.desc.from) return rule;
    if (strcmp(r.desc.from, "UTF-8") == 0) rule.mark = "\xEF\xBB\xBF";
  } else {
    if (r.unit != 1 || stateful(o.from) || in_encoding(o.from, "\n", &ok) != "\n" || !ok) return rule;
    rule.mark = in_encoding(o.from, "\xEF\xBB\xBF", &ok);
  }
  // The output of each piece must join up: a line feed alone, nothing
  // written at a piece's start or end.
  if (r.after != iconv_t(-1) && (stateful(o.to) || in_encoding(o.to, "A\n", &ok) != "A\n" || !ok)) return rule;
  rule.ok = true;
  return rule;
}

uint64_t file_start(const InputFile &f) {
  off_t at = lseek(f.fd, 0, SEEK_CUR);
  return at > 0 ? uint64_t(at) : 0;
}

uint64_t remaining(const InputFile &f) {
  const uint64_t at = file_start(f);
  return uint64_t(f.st.st_size) > at ? uint64_t(f.st.st_size) - at : 0;
}

struct Piece {
  uint64_t start = 0, len = 0;  // from the input's first byte
  bool stream = false;          // converted by the writer, straight out
  std::string bytes, messages;
  std::unique_ptr<Output> out;
  std::unique_ptr<Progress> quiet;
  std::unique_ptr<Converter> conv;
  uint64_t decoded_base = 0;  // characters decoded before it, as it was told
  int code = 0;
  bool done = false;
};

}  // namespace

void reset_route(Route &r) {
  hk_iconv(r.cd, nullptr, nullptr, nullptr, nullptr);
  if (r.before != iconv_t(-1)) iconv(r.before, nullptr, nullptr, nullptr, nullptr);
  if (r.after != iconv_t(-1)) iconv(r.after, nullptr, nullptr, nullptr, nullptr);
}

namespace {

InputFile piece_input(const InputFile &f, uint64_t at, const Piece &p) {
  InputFile pf;
  pf.arg = f.arg;
  pf.name = f.name;
  pf.is_stdin = f.is_stdin;
  pf.fd = f.fd;
  pf.st = f.st;
  pf.ranged = true;
  pf.range_at = at + p.start;
  pf.range_len = p.len;
  pf.range_offset = p.start;
  pf.decoded_base = p.decoded_base;
  return pf;
}

// The piece as an input of its own, converted into memory on this thread.
void convert_piece(const Options &o, Route &route, const InputFile &f, uint64_t at, Piece &p, uint64_t decoded) {
  p.decoded_base = decoded;
  const InputFile pf = piece_input(f, at, p);
  p.bytes.clear();
  p.messages.clear();
  p.bytes.reserve(p.len + p.len / 2);
  p.conv.reset();
  p.out = std::make_unique<Output>(&p.bytes, f.name, std::max<size_t>(4096, 2 * o.buffer_size));
  p.quiet = std::make_unique<Progress>(false);
  reset_route(route);
  p.conv = std::make_unique<Converter>(o, route, *p.out, *p.quiet);
  p.code = holding_messages(&p.messages, [&] {
    p.conv->convert(pf);
    p.out->drain();
  });
}

// A piece too long to hold, converted straight into the output in its turn.
void convert_long_piece(const Options &o, Route &route, const InputFile &f, uint64_t at, Piece &p, uint64_t decoded,
                        Output &out) {
  p.decoded_base = decoded;
  const InputFile pf = piece_input(f, at, p);
  p.quiet = std::make_unique<Progress>(false);
  reset_route(route);
  p.conv = std::make_unique<Converter>(o, route, out, *p.quiet);
  try {
    p.conv->convert(pf);
  } catch (const Exit &e) {
    p.code = e.code;
  }
}

// Threads that convert the pieces handed to them, each with its own route.
class Workers {
 public:
  Workers(const Options &o, const InputFile &f, uint64_t at, unsigned n) : opt_(o), file_(f), at_(at) {
    for (unsigned i = 0; i < n; ++i) routes_.push_back(open_route(o));
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this, i] { work(*routes_[i]); });
  }
  Workers(const Workers &) = delete;
  Workers &operator=(const Workers &) = delete;
  ~Workers() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    more_.notify_all();
    for (std::thread &t : threads_) t.join();
  }
  void add(const std::shared_ptr<Piece> &p) {
    {
      std::lock_guard<std::mutex> l(m_);
      queue_.push_back(p);
    }
    more_.notify_one();
  }
  void wait(const Piece &p) {
    std::unique_lock<std::mutex> l(m_);
    done_.wait(l, [&] { return p.done; });
  }

 private:
  void work(Route &route) {
    for (;;) {
      std::shared_ptr<Piece> p;
      {
        std::unique_lock<std::mutex> l(m_);
        more_.wait(l, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        p = queue_.front();
        queue_.pop_front();
      }
      convert_piece(opt_, route, file_, at_, *p, 0);
      {
        std::lock_guard<std::mutex> l(m_);
        p->done = true;
      }
      done_.notify_all();
    }
  }

  const Options &opt_;
  const InputFile &file_;
  uint64_t at_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable more_, done_;
  std::deque<std::shared_ptr<Piece>> queue_;
  bool stop_ = false;
};

// Finds where pieces end, reading only around each end.
class Planner {
 public:
  Planner(const Options &o, const InputFile &f, uint64_t at, uint64_t size, std::string mark)
      : piece_(o.piece_size), file_(f), at_(at), size_(size), mark_(std::move(mark)), buf_(SCAN + 8) {}

  // The piece that starts at `from`.
  std::shared_ptr<Piece> next(uint64_t from) {
    auto p = std::make_shared<Piece>();
    p->start = from;
    p->len = end_after(from + piece_) - from;
    p->stream = p->len > LONG_PIECE * piece_;
    return p;
  }

 private:
  // The first place at or after `least` just after a line feed where no
  // mark follows; the end of the input if there is none.
  uint64_t end_after(uint64_t least) {
    for (uint64_t at = least - 1; at < size_;) {
      ssize_t n = pread(file_.fd, buf_.data(), buf_.size(), off_t(at_ + at));
      if (n <= 0) return size_;
      const size_t have = size_t(n), scan = std::min(have, SCAN);
      for (size_t i = 0; i < scan; ++i) {
        if (buf_[i] != '\n') continue;
        const uint64_t cut = at + i + 1;
        if (cut >= size_) return size_;
        const size_t after = have - i - 1;
        if (mark_.empty() || after < mark_.size() || memcmp(&buf_[i + 1], mark_.data(), mark_.size()) != 0) return cut;
      }
      at += scan;
    }
    return size_;
  }

  uint64_t piece_;
  const InputFile &file_;
  uint64_t at_, size_;
  std::string mark_;
  std::vector<char> buf_;
};

// For the tests: that the file was split, into how many pieces (so far).
void debug_pieces(const InputFile &f, uint64_t pieces) {
  if (const char *d = getenv("HKCONV_DEBUG"); d && strcmp(d, "pieces") == 0)
    fprintf(stderr, "%s: debug: %s: %" PRIu64 " pieces\n", prog, f.name.c_str(), pieces);
}

}  // namespace

bool splits(const Options &o, const Route &route, const InputFile &f) {
  if (!S_ISREG(f.st.st_mode) || thread_count(o) < 2) return false;
  if (remaining(f) < MIN_PIECES * o.piece_size) return false;
  return split_rule(o, route).ok;
}

void convert_in_pieces(const Options &o, Route &route, Converter &conv, Output &out, Progress &progress,
                       const InputFile &f) {
  const uint64_t at = file_start(f), size = remaining(f);
  Planner plan(o, f, at, size, split_rule(o, route).mark);
  std::shared_ptr<Piece> first = plan.next(0);
  if (first->len >= size) {  // nowhere to split
    conv.convert(f);
    return;
  }
  const unsigned threads = thread_count(o);
  // A few pieces a thread in memory at most: the window ahead of the writer.
  const size_t window = 2 * size_t(threads);
  progress.start(f.name, size);
  uint64_t decoded = 0;  // characters decoded before the piece being written
  uint64_t pieces = 0;
  {
    Workers workers(o, f, at, threads);
    std::deque<std::shared_ptr<Piece>> ahead;
    uint64_t planned = 0;
    std::shared_ptr<Piece> next = first;
    for (;;) {
      while (ahead.size() < window && planned < size) {
        std::shared_ptr<Piece> p = next ? next : plan.next(planned);
        next.reset();
        planned = p->start + p->len;
        ++pieces;
        ahead.push_back(p);
        if (!p->stream) workers.add(p);
      }
      if (ahead.empty()) break;
      std::shared_ptr<Piece> p = ahead.front();
      ahead.pop_front();
      if (p->stream) {
        convert_long_piece(o, route, f, at, *p, decoded, out);
      } else {
        workers.wait(*p);
        // Decoded into the C library's encoding, a character it lacks is
        // placed by its count from the file's start: known only now.
        const bool placed_by_count = route.after != iconv_t(-1) && p->start > 0 && p->conv &&
                                     p->conv->unmapped().have_first && (!conv.unmapped().have_first || p->code != 0);
        if (placed_by_count) convert_piece(o, route, f, at, *p, decoded);
      }
      decoded += p->conv->decoded_chars() - p->decoded_base;
      out.put(p->bytes.data(), p->bytes.size());
      std::string().swap(p->bytes);
      if (held_messages) {
        *held_messages += p->messages;
      } else if (!p->messages.empty()) {
        end_status_line();
        fputs(p->messages.c_str(), stderr);
      }
      conv.merge(*p->conv);
      progress.add(p->len);
      if (p->code != 0) {
        out.drain();  // what the piece converted before its fault, as one thread leaves it
        debug_pieces(f, pieces);
        throw Exit{p->code};
      }
    }
  }
  lseek(f.fd, off_t(at + size), SEEK_SET);
  progress.finish();
  debug_pieces(f, pieces);
}

}  // namespace hkconv
