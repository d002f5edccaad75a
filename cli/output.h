// Output through one fixed buffer to a file descriptor.
#ifndef HKCONV_OUTPUT_H
#define HKCONV_OUTPUT_H

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/common.h"

namespace hkconv {

// Bytes waiting in a fixed area.
class Buffer {
 public:
  explicit Buffer(size_t cap) : buf_(cap) {}
  char *data() { return buf_.data(); }
  char *pos() { return buf_.data() + used_; }
  size_t used() const { return used_; }
  size_t room() const { return buf_.size() - used_; }
  size_t capacity() const { return buf_.size(); }
  void advance_to(const char *p) { used_ = size_t(p - buf_.data()); }
  void truncate(size_t n) { used_ = n; }
  // Drops the first n bytes.
  void consume(size_t n);

 private:
  std::vector<char> buf_;
  size_t used_ = 0;
};

class Output : public Buffer {
 public:
  Output(int fd, std::string name, size_t cap) : Buffer(cap), fd_(fd), name_(std::move(name)) {}
  // Into memory instead of a file (a piece converted ahead of its turn).
  Output(std::string *sink, std::string name, size_t cap) : Buffer(cap), fd_(-1), name_(std::move(name)), sink_(sink) {}
  uint64_t written() const { return written_ + used(); }
  // Writes out what waits; a reader that went away ends the run quietly.
  void drain();
  bool reader_gone() const { return reader_gone_; }
  // Bytes converted elsewhere, written in their turn (cli/parallel.cpp).
  void put(const char *p, size_t n);

 private:
  // [p, p+n) to the sink or the file, each write counted into *sent as it
  // goes; a reader that went away ends the run quietly.
  void send(const char *p, size_t n, uint64_t *sent);

  int fd_;
  std::string name_;
  uint64_t written_ = 0;
  bool reader_gone_ = false;
  std::string *sink_ = nullptr;
};

}  // namespace hkconv

#endif
