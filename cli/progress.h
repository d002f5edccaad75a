// One status line on standard error: bytes done and total, rate, time left.
#ifndef HKCONV_PROGRESS_H
#define HKCONV_PROGRESS_H

#include <cstdint>
#include <string>

namespace hkconv {

class Progress {
 public:
  // enabled: draw at all (the caller decides terminal or forced).
  explicit Progress(bool enabled) : enabled_(enabled) {}
  // A new input; total 0 when its size is unknown (a pipe).
  void start(const std::string &name, uint64_t total);
  void add(uint64_t bytes);
  // Final state of the input, then the line is ended.
  void finish();

  // The line for a state, cut to `width` columns.
  static std::string format(const std::string &name, uint64_t done, uint64_t total, double seconds, int width);

 private:
  void draw(bool final);
  bool enabled_;
  bool on_ = false;
  std::string name_;
  uint64_t total_ = 0, done_ = 0;
  double started_ = 0, last_draw_ = -1;
  size_t last_len_ = 0;
};

}  // namespace hkconv

#endif
