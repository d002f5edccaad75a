// The progress line. Small enough to own: a library for it would bring a
// dependency for thirty lines of formatting.
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/common.h"

namespace hkconv {

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Columns of the terminal on standard error; COLUMNS, then 80.
int terminal_width() {
  winsize ws;
  if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char *c = getenv("COLUMNS")) {
    int n = atoi(c);
    if (n > 0) return n;
  }
  return 80;
}

std::string bytes(uint64_t n) {
  char b[32];
  if (n < 1024) snprintf(b, sizeof b, "%" PRIu64 " B", n);
  else if (n < (uint64_t(1) << 20)) snprintf(b, sizeof b, "%.1f KiB", double(n) / 1024);
  else if (n < (uint64_t(1) << 30)) snprintf(b, sizeof b, "%.1f MiB", double(n) / (1 << 20));
  else snprintf(b, sizeof b, "%.2f GiB", double(n) / (1 << 30));
  return b;
}

std::string duration(double s) {
  char b[32];
  auto t = uint64_t(std::llround(s));
  if (t >= 3600) snprintf(b, sizeof b, "%" PRIu64 ":%02u:%02u", t / 3600, unsigned(t / 60 % 60), unsigned(t % 60));
  else snprintf(b, sizeof b, "%u:%02u", unsigned(t / 60), unsigned(t % 60));
  return b;
}

}  // namespace

std::string Progress::format(const std::string &name, uint64_t done, uint64_t total, double seconds, int width) {
  double rate = seconds > 0 ? double(done) / seconds : 0;
  std::string stats;
  if (total > 0) {
    unsigned pct = unsigned(done >= total ? 100 : done * 100 / total);
    char p[8];
    snprintf(p, sizeof p, "%3u%%", pct);
    stats = std::string(p) + " " + bytes(done) + " / " + bytes(total) + "  " + bytes(uint64_t(rate)) + "/s";
    if (done < total && rate > 0) stats += "  " + duration(double(total - done) / rate) + " left";
    else if (done >= total) stats += "  " + duration(seconds);
  } else {
    stats = bytes(done) + "  " + bytes(uint64_t(rate)) + "/s";
  }
  // The name gets what the figures leave, cut from the left; the line stays
  // one column short of the width so that no terminal wraps it.
  size_t room = width > 1 ? size_t(width - 1) : 0;
  std::string line = stats;
  if (stats.size() + 2 < room) {
    size_t name_room = room - stats.size() - 2;
    std::string n = name.size() <= name_room ? name
                    : name_room > 3          ? "..." + name.substr(name.size() - (name_room - 3))
                                             : "";
    if (!n.empty()) line = n + "  " + stats;
  }
  if (line.size() > room) line.resize(room);
  return line;
}

void Progress::start(const std::string &name, uint64_t total) {
  on_ = enabled_;
  name_ = name;
  total_ = total;
  done_ = 0;
  started_ = now();
  last_draw_ = -1;
  last_len_ = 0;
  if (on_) draw(false);
}

void Progress::add(uint64_t bytes) {
  if (!on_) return;
  done_ += bytes;
  draw(false);
}

void Progress::finish() {
  if (!on_) return;
  if (total_ > 0 && done_ < total_) total_ = done_;  // a file that shrank while read
  draw(true);
  end_status_line();
  on_ = false;
}

void Progress::draw(bool final) {
  double t = now();
  // A few updates a second: more only costs the terminal.
  if (!final && last_draw_ >= 0 && t - last_draw_ < 0.2) return;
  last_draw_ = t;
  std::string line = format(name_, done_, total_, t - started_, terminal_width());
  // Blanks over the rest of a longer previous line, no terminal escapes, so a
  // forced line into a file stays readable.
  std::string pad = line.size() < last_len_ ? std::string(last_len_ - line.size(), ' ') : "";
  fprintf(stderr, "\r%s%s", line.c_str(), pad.c_str());
  if (!pad.empty()) fprintf(stderr, "\r%s", line.c_str());
  fflush(stderr);
  last_len_ = line.size();
  status_line_open = true;
}

}  // namespace hkconv
