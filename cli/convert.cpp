// Streaming one input through the module, with the C library's iconv(3)
// before or after it where the user's encoding is neither UTF-8 nor UCS-4BE.
#include "cli/convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/common.h"

namespace hkconv {

void Buffer::consume(size_t n) {
  memmove(buf_.data(), buf_.data() + n, used_ - n);
  used_ -= n;
}

void Output::drain() {
  size_t off = 0;
  while (off < used()) {
    ssize_t n = write(fd_, data() + off, used() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {  // the reader went away: end quietly
        reader_gone_ = true;
        throw Exit{0};
      }
      fail(EXIT_TROUBLE, "write error on " + name_ + ": " + errstr(errno));
    }
    off += size_t(n);
  }
  written_ += used();
  truncate(0);
}

Route::~Route() {
  if (cd) hk_iconv_close(cd);
  if (before != iconv_t(-1)) iconv_close(before);
  if (after != iconv_t(-1)) iconv_close(after);
}

namespace {

// Output bytes per input byte at most, for Big5-HKSCS-2008 or UTF-8 out:
// a hexadecimal replacement writes six for each byte, a transliteration up
// to eight characters of two bytes for a character of two.
constexpr size_t MAX_GROWTH = 8;
// Characters of context that set a second conversion into the module's
// state: a held letter, a waiting "NI--XX" string.
constexpr size_t CONTEXT_CHARS = 8;

bool utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// One UTF-8 character at p: its value and length, or length 0 when the bytes
// are no character (the module's illegal input).
uint32_t utf8_decode(const unsigned char *p, size_t n, size_t *len) {
  size_t l = utf8_length(p[0]);
  *len = 0;
  if (l == 0 || l > n) return 0;
  if (l == 1) {
    *len = 1;
    return p[0];
  }
  uint32_t v = p[0] & (0x7F >> l);
  for (size_t i = 1; i < l; ++i) {
    if (!utf8_continuation(p[i])) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < least[l] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *len = l;
  return v;
}

uint32_t ucs4_at(const char *p) {
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

std::string ucs4_bytes(uint32_t c) { return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)}; }

// Basename of a module file, split at '@' and without ".so".
void module_names(const char *path, std::string *from, std::string *to) {
  const char *base = strrchr(path, '/');
  std::string b = base ? base + 1 : path;
  size_t at = b.find('@');
  *from = b.substr(0, at);
  *to = at == std::string::npos ? "" : b.substr(at + 1, b.size() - at - 1 - 3);
}

// The C library's code unit for an encoding: what "A" and "AA" differ by.
size_t libc_unit(const std::string &code) {
  iconv_t cd = iconv_open(code.c_str(), "UTF-8");
  if (cd == iconv_t(-1)) return 1;
  size_t len[2];
  for (int i = 0; i < 2; ++i) {
    char in[] = "AA", out[32];
    char *ip = in, *op = out;
    size_t il = i == 0 ? 1 : 2, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &ip, &il, &op, &ol);
    len[i] = size_t(op - out);
  }
  iconv_close(cd);
  size_t unit = len[1] - len[0];
  return unit == 2 || unit == 4 ? unit : 1;
}

// The host's message without its "no conversion from X to Y: " head.
std::string reason(const char *msg) {
  std::string m = msg;
  size_t colon = m.find(": ");
  return m.rfind("no conversion from ", 0) == 0 && colon != std::string::npos ? m.substr(colon + 2) : m;
}

void classify(Route &r) {
  std::string from, to;
  module_names(hk_iconv_module_path(r.cd), &from, &to);
  r.input = from == "UCS-4BE" ? ModuleInput::ucs4 : from == "UTF-8" ? ModuleInput::utf8 : ModuleInput::other;
  r.encodes = to.rfind("BIG5", 0) == 0 && r.input != ModuleInput::other;
}

}  // namespace

std::unique_ptr<Route> open_route(const Options &o) {
  auto r = std::make_unique<Route>();
  const int flags = o.flags();
  const char *dir = o.module_dir_arg();
  r->cd = hk_iconv_open_ex(o.to.c_str(), o.from.c_str(), flags, dir);
  if (r->cd) {
    classify(*r);
    return r;
  }
  if (errno != EINVAL) fail(EXIT_TROUBLE, hk_iconv_strerror());
  const std::string direct = reason(hk_iconv_strerror());
  // Encoding: the C library reads the user's encoding into UTF-8, so that
  // the module sees every character as it would from UTF-8 input (a U+FEFF
  // inside the text is one it lacks, not a mark to drop).
  if ((r->cd = hk_iconv_open_ex(o.to.c_str(), "UTF-8", flags, dir))) {
    r->before = iconv_open("UTF-8", o.from.c_str());
    if (r->before == iconv_t(-1)) fail(EXIT_TROUBLE, "unknown input encoding '" + o.from + "'");
    r->unit = libc_unit(o.from);
    classify(*r);
    return r;
  }
  // Decoding: the module writes UTF-8, the C library the user's encoding.
  if ((r->cd = hk_iconv_open_ex("UTF-8", o.from.c_str(), flags, dir))) {
    std::string to = o.to + (o.unmappable == Unmappable::transliterate ? "//TRANSLIT" : "");
    r->after = iconv_open(to.c_str(), "UTF-8");
    if (r->after == iconv_t(-1)) fail(EXIT_TROUBLE, "unknown output encoding '" + o.to + "'");
    classify(*r);
    return r;
  }
  // Neither side has a module: the message names the pair as typed.
  fail(EXIT_TROUBLE, "no conversion from " + o.from + " to " + o.to + ": " + direct +
                         "; one side must be BIG5-HKSCS2008 (see " + prog + " -l)");
}

Converter::Converter(const Options &o, Route &route, Output &out, Progress &progress)
    : opt_(o),
      route_(route),
      out_(out),
      progress_(progress),
      in_(o.buffer_size + 64),
      libc_out_(route.before != iconv_t(-1) ? std::max<size_t>(256, o.buffer_size) : 0),
      mid_(route.after != iconv_t(-1) ? std::max<size_t>(256, 2 * o.buffer_size) : 0) {}

Converter::~Converter() {
  if (twin_) hk_iconv_close(twin_);
  if (probe_) hk_iconv_close(probe_);
  if (locator_ != iconv_t(-1)) iconv_close(locator_);
}

void Converter::convert(const InputFile &f) {
  file_ = &f;
  interactive_ = !S_ISREG(f.st.st_mode);
  uint64_t size = 0;
  if (S_ISREG(f.st.st_mode)) {
    off_t at = lseek(f.fd, 0, SEEK_CUR);
    size = uint64_t(f.st.st_size) - uint64_t(at > 0 ? at : 0);
  }
  progress_.start(f.name, size);
  head_.clear();
  tail_.clear();
  decoded_chars_ = 0;
  if (route_.before != iconv_t(-1)) {
    iconv(route_.before, nullptr, nullptr, nullptr, nullptr);
    run_through_libc();
  } else {
    run_direct();
  }
  flush_module();
  after_flush();
  progress_.finish();
}

size_t Converter::read_some(char *p, size_t n) {
  for (;;) {
    ssize_t r = read(file_->fd, p, n);
    if (r >= 0) {
      if (head_.size() < 4) head_.append(p, std::min<size_t>(size_t(r), 4 - head_.size()));
      progress_.add(uint64_t(r));
      return size_t(r);
    }
    if (errno != EINTR) fail(EXIT_ILLEGAL, "read error on " + file_->name + ": " + errstr(errno));
  }
}

// The longest start of [p, p+n) that ends on a character boundary, so that
// no call ends inside a character (each call then returns its count).
size_t Converter::whole_characters(const char *p, size_t n) const {
  if (route_.input == ModuleInput::ucs4) return n - n % 4;
  if (route_.input != ModuleInput::utf8) return n;
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    unsigned char c = b[n - back];
    if (utf8_continuation(c)) continue;
    size_t l = utf8_length(c);
    return l > back ? n - back : n;
  }
  return n;
}

size_t Converter::read_batch(size_t carry) {
  return read_some(in_.data() + carry, std::min(opt_.buffer_size, in_.capacity() - carry));
}

// The module reads the file itself.
void Converter::run_direct() {
  size_t carry = 0;
  uint64_t off = 0;  // file offset of in_[0]
  for (;;) {
    size_t n = read_batch(carry);
    bool eof = n == 0;
    size_t avail = carry + n;
    origin_ = Origin{in_.data(), off, nullptr, 0};
    size_t used = feed(in_.data(), eof ? avail : whole_characters(in_.data(), avail));
    if (eof) {
      if (used < avail)
        trailing_incomplete(reinterpret_cast<unsigned char *>(in_.data()) + used, avail - used, off + used);
      return;
    }
    carry = avail - used;
    memmove(in_.data(), in_.data() + used, carry);
    off += used;
    if (carry == in_.capacity()) fail(EXIT_TROUBLE, file_->name + ": character longer than the input buffer");
    if (interactive_) target_drain();
  }
}

// The C library turns the file into UTF-8, batch by batch.
void Converter::run_through_libc() {
  size_t carry = 0;
  uint64_t off = 0;  // file offset of in_[0]
  for (;;) {
    size_t n = read_batch(carry);
    bool eof = n == 0;
    char *ip = in_.data();
    size_t il = carry + n;
    while (il > 0) {
      char *batch = ip, *op = libc_out_.data();
      size_t ol = libc_out_.capacity();
      size_t r = iconv(route_.before, &ip, &il, &op, &ol);
      int err = errno;
      origin_ = Origin{libc_out_.data(), off + uint64_t(batch - in_.data()), batch, size_t(ip - batch)};
      pass_libc(size_t(op - libc_out_.data()));
      if (r != size_t(-1) || err == EINVAL) break;  // EINVAL: a character cut by the read, carried over
      if (err == E2BIG) continue;
      if (err != EILSEQ) fail(EXIT_TROUBLE, file_->name + ": conversion from " + opt_.from + ": " + errstr(err));
      uint64_t at = off + uint64_t(ip - in_.data());
      size_t k = std::min(route_.unit, il);
      if (opt_.illegal == Illegal::error)
        illegal_stop("illegal input at byte offset " + std::to_string(at) + ": " +
                     hex_bytes(reinterpret_cast<unsigned char *>(ip), k));
      replace_bytes(reinterpret_cast<unsigned char *>(ip), k);
      ip += k;
      il -= k;
    }
    if (eof) {
      if (il > 0) trailing_incomplete(reinterpret_cast<unsigned char *>(ip), il, off + uint64_t(ip - in_.data()));
      char *op = libc_out_.data();
      size_t ol = libc_out_.capacity();
      iconv(route_.before, nullptr, nullptr, &op, &ol);
      origin_ = Origin{libc_out_.data(), off + uint64_t(ip - in_.data()), ip, 0};
      pass_libc(size_t(op - libc_out_.data()));
      return;
    }
    carry = il;
    off += uint64_t(ip - in_.data());
    memmove(in_.data(), ip, carry);
    if (carry == in_.capacity()) fail(EXIT_TROUBLE, file_->name + ": character longer than the input buffer");
    if (interactive_) target_drain();
  }
}

// Hands a batch of the C library's UTF-8 to the module. That UTF-8 carries
// 31 bits (up to six bytes); above U+10FFFF is no character, so it is
// illegal input here, one per character with the file's bytes for it.
void Converter::pass_libc(size_t len) {
  const auto *b = reinterpret_cast<const unsigned char *>(libc_out_.data());
  size_t start = 0;
  for (size_t i = 0; i < len; ++i) {
    if (b[i] < 0xF4 || (b[i] == 0xF4 && i + 1 < len && b[i + 1] < 0x90)) continue;
    feed(libc_out_.data() + start, i - start);
    Spot s = spot(libc_out_.data() + i, len - i);
    if (opt_.illegal == Illegal::error) illegal_stop("illegal input " + where(s) + ": " + s.bytes);
    replace_bytes(reinterpret_cast<const unsigned char *>(s.raw.data()), s.raw.size());
    start = i + 1;
    while (start < len && utf8_continuation(b[start])) ++start;
    i = start - 1;
  }
  feed(libc_out_.data() + start, len - start);
}

// Input for one module call: as much as the output can surely take, cut at
// a character boundary.
size_t Converter::piece_size(const char *p, size_t len) {
  if (target_room() < 1024 || target_room() < target_capacity() / 2) target_drain();
  size_t piece = std::min(len, (target_room() - 64) / MAX_GROWTH);
  if (piece < len) {
    size_t cut = whole_characters(p, piece);
    piece = cut > 0 ? cut : len;  // a tiny buffer: E2BIG does the rest
  }
  return piece;
}

// Converts [p, p+len) through the module. Returns the bytes consumed; less
// than len only when the input ends inside a character.
size_t Converter::feed(const char *p, size_t len) {
  size_t done = 0;
  while (len > 0) {
    const size_t len_before = len;
    size_t piece = piece_size(p, len);
    size_t out_before = target_capacity() - target_room();
    char *ip = const_cast<char *>(p), *op = target_pos();
    size_t il = piece, ol = target_room();
    size_t r = hk_iconv(route_.cd, &ip, &il, &op, &ol);
    int err = errno;
    target_advance(op);
    size_t used = piece - il;
    if (opt_.stats) count_read(p, used);
    if (r != size_t(-1)) {
      if (r > 0) non_identical(p, used, r, out_before);
    } else if (route_.encodes && used > 0) {
      non_identical(p, used, size_t(-1), out_before);  // a failed call reports no count
    }
    if (route_.encodes && used > 0) tail_ = context_of(tail_, p, used);
    done += used;
    p += used;
    len -= used;
    if (route_.after != iconv_t(-1)) after_pass();
    if (r != size_t(-1)) continue;
    if (err == E2BIG) {
      if (used == 0 && target_room() == target_capacity()) fail(EXIT_TROUBLE, "output buffer too small");
      target_drain();
      continue;
    }
    if (err == EINVAL) {
      if (piece < len_before) continue;  // a piece cut a character: the next one has it whole
      return done;
    }
    if (err == EILSEQ) {
      Spot s = spot(p, len);
      illegal_stop("illegal input " + where(s) + ": " + s.bytes);
    }
    fail(EXIT_TROUBLE, file_->name + ": " + hk_iconv_strerror());
  }
  return done;
}

void Converter::count_read(const char *p, size_t n) {
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  switch (route_.input) {
    case ModuleInput::ucs4: chars_read_ += n / 4; break;
    case ModuleInput::utf8:
      for (size_t i = 0; i < n; ++i) chars_read_ += !utf8_continuation(b[i]);
      break;
    case ModuleInput::other:
      for (size_t i = 0; i < n; ++chars_read_) i += b[i] >= 0x81 && i + 1 < n ? 2 : 1;
      break;
  }
}

void Converter::flush_module() {
  for (;;) {
    if (target_room() < 1024) target_drain();
    char *op = target_pos();
    size_t ol = target_room();
    size_t r = hk_iconv(route_.cd, nullptr, nullptr, &op, &ol);
    int err = errno;
    target_advance(op);
    if (route_.after != iconv_t(-1)) after_pass();
    if (r != size_t(-1)) return;
    if (err != E2BIG) fail(EXIT_TROUBLE, std::string("flush: ") + hk_iconv_strerror());
    target_drain();
  }
}

// Bytes that never became a character: the illegal-input policy applies
// here, as the module's own policy does to what it reads.
void Converter::replace_bytes(const unsigned char *p, size_t n) {
  if (opt_.illegal == Illegal::discard || n == 0) return;
  std::string text;
  if (opt_.illegal == Illegal::replace) {
    text = "?";
  } else {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) text += std::string("IL--") + digits[p[i] >> 4] + digits[p[i] & 15];
  }
  // Write out what the module holds back so the order stays, and keep the
  // restore flags from reading our own replacement as a hex string.
  flush_module();
  int flags = 0;
  hk_iconvctl(route_.cd, CTL_GET_FLAGS, &flags);
  int plain = flags & ~(ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX);
  hk_iconvctl(route_.cd, CTL_SET_FLAGS, &plain);
  std::string in;
  for (char c : text) in += route_.input == ModuleInput::ucs4 ? ucs4_bytes(uint8_t(c)) : std::string(1, c);
  uint64_t read_before = chars_read_;
  std::string tail = tail_;
  feed(in.data(), in.size());
  chars_read_ = read_before;
  tail_ = tail;
  hk_iconvctl(route_.cd, CTL_SET_FLAGS, &flags);
}

void Converter::trailing_incomplete(const unsigned char *p, size_t n, uint64_t off) {
  if (opt_.illegal == Illegal::error)
    illegal_stop("incomplete character at end of input at byte offset " + std::to_string(off) + ": " + hex_bytes(p, n));
  replace_bytes(p, n);
}

void Converter::illegal_stop(const std::string &what) {
  // Keep everything converted before the fault, including what the module
  // still holds back.
  flush_module();
  after_flush();
  out_.drain();
  // Without -f the cause may well be the wrong input encoding: say which.
  std::string hint =
      opt_.from_locale ? " (read as " + opt_.from + ", the locale's character set; -f names another)" : "";
  fail(EXIT_ILLEGAL, file_->name + ": " + what + hint);
}

// The file offset and bytes of the module input at q.
Converter::Spot Converter::spot(const char *q, size_t avail) {
  const auto *b = reinterpret_cast<const unsigned char *>(q);
  if (origin_.batch_in) {
    size_t k = 0;  // characters of the batch before q
    for (const char *c = origin_.base; c < q; ++c) k += !utf8_continuation(static_cast<unsigned char>(*c));
    uint64_t at = libc_prefix(k), next = libc_prefix(k + 1);
    if (next <= at) next = std::min<uint64_t>(at + route_.unit, origin_.batch_len);
    const auto *raw = reinterpret_cast<const unsigned char *>(origin_.batch_in) + at;
    return {origin_.file_offset + at, hex_bytes(raw, size_t(next - at)), std::string(raw, raw + (next - at))};
  }
  size_t shown = 1;
  switch (route_.input) {
    case ModuleInput::ucs4: shown = 4; break;
    case ModuleInput::utf8:
      while (shown < avail && shown < 4 && utf8_continuation(b[shown])) ++shown;
      break;
    case ModuleInput::other: shown = b[0] >= 0x81 && avail >= 2 ? 2 : 1; break;
  }
  shown = std::min(shown, avail);
  return {origin_.file_offset + uint64_t(q - origin_.base), hex_bytes(b, shown), std::string(b, b + shown)};
}

std::string Converter::where(const Spot &s) const { return "at byte offset " + std::to_string(s.offset); }

// Bytes of the current batch's input that the C library turns into its first
// `chars` characters: a fresh conversion given room for just those (set to
// the file's byte order first when the file began with a mark).
uint64_t Converter::libc_prefix(size_t chars) {
  if (chars == 0) return 0;
  if (locator_ == iconv_t(-1)) locator_ = iconv_open("UCS-4BE", opt_.from.c_str());
  if (locator_ == iconv_t(-1)) return 0;
  iconv(locator_, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> out(4 * chars);
  if (origin_.file_offset > 0) {
    for (size_t mark : {2, 4}) {
      if (head_.size() < mark) break;
      std::string h = head_.substr(0, mark);
      char *ip = h.data(), *op = out.data();
      size_t il = mark, ol = out.size();
      iconv(locator_, &ip, &il, &op, &ol);
      if (op == out.data() && il == 0) break;  // a byte-order mark: read, nothing written
      iconv(locator_, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char *ip = const_cast<char *>(origin_.batch_in), *op = out.data();
  size_t il = origin_.batch_len, ol = out.size();
  iconv(locator_, &ip, &il, &op, &ol);
  return uint64_t(ip - origin_.batch_in);
}

// A second handle on a module, same flags as the conversion, opened on first use.
hk_iconv_t Converter::companion(hk_iconv_t *slot, const char *fromcode) {
  if (!*slot) *slot = hk_iconv_open_ex(opt_.to.c_str(), fromcode, opt_.flags(), opt_.module_dir_arg());
  return *slot;
}

// The module input's characters; offsets[i] is where character i starts
// (offsets has one more entry: the end). Bytes that are no character are
// left out, as they are illegal input and not the module's to count.
std::vector<uint32_t> Converter::code_points(const char *q, size_t len, std::vector<size_t> *offsets) const {
  std::vector<uint32_t> cps;
  offsets->clear();
  const auto *b = reinterpret_cast<const unsigned char *>(q);
  size_t i = 0;
  while (i < len) {
    size_t l = 4;
    uint32_t v =
        route_.input == ModuleInput::ucs4 ? (len - i >= 4 ? ucs4_at(q + i) : 0) : utf8_decode(b + i, len - i, &l);
    if (l == 0) {
      ++i;
      continue;
    }
    offsets->push_back(i);
    cps.push_back(v);
    i += l;
  }
  offsets->push_back(len);
  return cps;
}

// The last few whole characters of `context` + [p, p+n): what sets a second
// conversion into the state the module was in at p + n.
std::string Converter::context_of(const std::string &context, const char *p, size_t n) const {
  const size_t keep = CONTEXT_CHARS * 4;
  std::string c = n >= keep ? std::string(p + n - keep, keep) : context + std::string(p, n);
  if (c.size() > keep) c.erase(0, c.size() - keep);
  size_t start = 0;
  if (route_.input == ModuleInput::ucs4) start = c.size() % 4;
  else
    while (start < c.size() && utf8_continuation(static_cast<unsigned char>(c[start]))) ++start;
  return c.substr(start);
}

// Non-identical input bytes that the twin (a second handle on the
// conversion's own pair) finds in [p, p+n) after `context`; with `out`, what
// it writes for them, and its flush.
size_t Converter::twin_count(const std::string &context, const char *p, size_t n, std::string *out) {
  hk_iconv_t twin = companion(&twin_, route_.input == ModuleInput::ucs4 ? "UCS-4BE" : "UTF-8");
  if (!twin) return 0;
  std::string in = context + std::string(p, n);
  std::vector<char> scratch(MAX_GROWTH * in.size() + 1024);
  hk_iconv(twin, nullptr, nullptr, nullptr, nullptr);
  char *ip = in.data(), *op = scratch.data();
  size_t il = context.size(), ol = scratch.size();
  hk_iconv(twin, &ip, &il, &op, &ol);
  char *mark = op;
  il = n;
  size_t r = hk_iconv(twin, &ip, &il, &op, &ol);
  if (out) {
    hk_iconv(twin, nullptr, nullptr, &op, &ol);
    out->assign(mark, op);
  }
  return r == size_t(-1) ? 0 : r;
}

// Appends the module input's characters to probe_in_ (at probe_len_) as
// UCS-4BE; bytes that are no character are left out, as they are illegal
// input and not the module's to count. The area only grows, so that it is
// not cleared for every call.
size_t Converter::append_ucs4(const char *p, size_t n) {
  if (n < 4 && route_.input == ModuleInput::ucs4) return 0;
  if (n == 0) return 0;
  const size_t start = probe_len_;
  if (probe_in_.size() < start + 4 * n) probe_in_.resize(2 * (start + 4 * n));
  auto *out = reinterpret_cast<unsigned char *>(probe_in_.data() + start);
  if (route_.input == ModuleInput::ucs4) {
    memcpy(out, p, n - n % 4);
    probe_len_ += n - n % 4;
    return n - n % 4;
  }
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    uint32_t v;
    size_t l = 1;
    // ASCII and the three-byte forms (the ideographs) inline, the rest by the full reader.
    if (c < 0x80) {
      v = c;
    } else if ((c & 0xF0) == 0xE0 && n - i >= 3 && utf8_continuation(b[i + 1]) && utf8_continuation(b[i + 2])) {
      v = uint32_t(c & 0x0F) << 12 | uint32_t(b[i + 1] & 0x3F) << 6 | (b[i + 2] & 0x3F);
      l = v >= 0x800 && (v < 0xD800 || v > 0xDFFF) ? 3 : 0;
    } else {
      v = utf8_decode(b + i, n - i, &l);
    }
    if (l == 0) {
      ++i;
      continue;
    }
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
    out += 4;
    i += l;
  }
  probe_len_ = size_t(reinterpret_cast<char *>(out) - probe_in_.data());
  return probe_len_ - start;
}

// Characters the module lacks in [p, p+n) after `context`, through the
// UCS-4BE module, whose count is four per character. Its buffers are kept
// from call to call: this runs for every call that met such characters.
size_t Converter::probe_count(const std::string &context, const char *p, size_t n) {
  hk_iconv_t probe = companion(&probe_, "UCS-4BE");
  if (!probe) return 0;
  probe_len_ = 0;
  size_t context_len = append_ucs4(context.data(), context.size());
  size_t len = append_ucs4(p, n);
  if (probe_out_.size() < MAX_GROWTH * probe_len_ + 1024) probe_out_.resize(MAX_GROWTH * probe_len_ + 1024);
  hk_iconv(probe, nullptr, nullptr, nullptr, nullptr);
  char *ip = probe_in_.data(), *op = probe_out_.data();
  size_t il = context_len, ol = probe_out_.size();
  hk_iconv(probe, &ip, &il, &op, &ol);
  il = len;
  size_t r = hk_iconv(probe, &ip, &il, &op, &ol);
  return r == size_t(-1) ? 0 : r / 4;
}

// The first character of [p, p+n) (after `context`) that the twin finds
// lacking: halves the range until one character is left. n if none.
size_t Converter::first_lacking(const std::string &context, const char *p, size_t n) {
  std::vector<size_t> offs;
  std::vector<uint32_t> cps = code_points(p, n, &offs);
  size_t lo = 0, hi = cps.size();
  if (hi == 0 || twin_count(context, p, n, nullptr) == 0) return n;
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (twin_count(context_of(context, p, offs[lo]), p + offs[lo], offs[mid] - offs[lo], nullptr) > 0) hi = mid;
    else lo = mid;
  }
  return offs[lo];
}

// A module call over [q, q+len) met characters that Big5-HKSCS-2008 lacks
// (`reported` input bytes, or size_t(-1) when the call failed and reported
// none): count them, find the first of the run, and under
// --unmappable=error stop there, the output cut back to just before it.
// The work goes window by window, so that it needs little memory however
// large the call.
void Converter::non_identical(const char *q, size_t len, size_t reported, size_t out_before) {
  if (!route_.encodes) {
    if (reported != size_t(-1)) nonid_bytes_ += reported;
    return;
  }
  const bool counted = route_.input == ModuleInput::ucs4 && reported != size_t(-1);
  bool locate = !unmapped_.have_first || opt_.unmappable == Unmappable::error;
  if (counted) unmapped_.count += reported / 4;
  if (counted && !locate) return;
  constexpr size_t WINDOW = size_t{16} * 1024;
  for (size_t a = 0; a < len;) {
    size_t w = std::min(WINDOW, len - a);
    if (w < len - a) w = whole_characters(q + a, w);
    if (w == 0) w = len - a;
    const std::string context = context_of(tail_, q, a);
    if (!counted) unmapped_.count += probe_count(context, q + a, w);
    if (locate) {
      size_t at = a + first_lacking(context, q + a, w);
      if (at < a + w) {
        stop_or_note_first(q, at, len, out_before);
        locate = false;
        if (counted) return;
      }
    }
    a += w;
  }
}

// The first lacking character of the run at q + at: noted for the summary,
// or under --unmappable=error the end of the run.
void Converter::stop_or_note_first(const char *q, size_t at, size_t len, size_t out_before) {
  size_t l = 4;
  uint32_t cp = route_.input == ModuleInput::ucs4
                    ? ucs4_at(q + at)
                    : utf8_decode(reinterpret_cast<const unsigned char *>(q + at), len - at, &l);
  Spot s = spot(q + at, len - at);
  if (!unmapped_.have_first) {
    unmapped_.have_first = true;
    unmapped_.first_cp = cp;
    unmapped_.first_where = "byte offset " + std::to_string(s.offset) + " of " + file_->name;
  }
  if (opt_.unmappable != Unmappable::error) return;
  // What the module wrote for the characters before it, and no more.
  std::string before;
  twin_count(tail_, q, at, &before);
  out_.truncate(out_before);
  for (size_t done = 0; done < before.size();) {
    if (out_.room() == 0) out_.drain();
    size_t k = std::min(before.size() - done, out_.room());
    memcpy(out_.pos(), before.data() + done, k);
    out_.advance_to(out_.pos() + k);
    done += k;
  }
  out_.drain();
  fail(EXIT_ILLEGAL,
       file_->name + ": cannot convert " + code_point_name(cp) + " " + where(s) + ": no code in " + opt_.to);
}

// The module writes into the output, or into mid_ when the C library
// converts its UTF-8 further.
char *Converter::target_pos() { return route_.after != iconv_t(-1) ? mid_.pos() : out_.pos(); }
size_t Converter::target_room() { return route_.after != iconv_t(-1) ? mid_.room() : out_.room(); }
size_t Converter::target_capacity() { return route_.after != iconv_t(-1) ? mid_.capacity() : out_.capacity(); }
void Converter::target_advance(char *p) {
  if (route_.after != iconv_t(-1)) mid_.advance_to(p);
  else out_.advance_to(p);
}
void Converter::target_drain() {
  if (route_.after != iconv_t(-1)) after_pass();
  out_.drain();
}

// Decoded UTF-8 in mid_ through the C library into the output.
void Converter::after_pass() {
  char *ip = mid_.data();
  size_t il = mid_.used();
  while (il > 0) {
    char *op = out_.pos(), *start = ip;
    size_t ol = out_.room();
    size_t r = iconv(route_.after, &ip, &il, &op, &ol);
    int err = errno;
    out_.advance_to(op);
    for (const char *c = start; c < ip; ++c) decoded_chars_ += !utf8_continuation(static_cast<unsigned char>(*c));
    if (r != size_t(-1) || err == EINVAL) break;
    if (err == E2BIG) {
      out_.drain();
      continue;
    }
    if (err != EILSEQ) fail(EXIT_TROUBLE, file_->name + ": conversion to " + opt_.to + ": " + errstr(err));
    size_t l = 0;
    utf8_decode(reinterpret_cast<unsigned char *>(ip), il, &l);
    if (l == 0) l = 1;
    after_unmappable(ip, l);
    ip += l;
    il -= l;
    ++decoded_chars_;
  }
  mid_.consume(size_t(ip - mid_.data()));
}

// A decoded character that the output encoding lacks: the unmappable policy.
void Converter::after_unmappable(const char *p, size_t len) {
  size_t l;
  uint32_t cp = utf8_decode(reinterpret_cast<const unsigned char *>(p), len, &l);
  ++unmapped_.count;
  if (!unmapped_.have_first) {
    unmapped_.have_first = true;
    unmapped_.first_cp = cp;
    unmapped_.first_where = "character " + std::to_string(decoded_chars_) + " of " + file_->name + " decoded";
  }
  switch (opt_.unmappable) {
    case Unmappable::error:
      --unmapped_.count;
      out_.drain();
      fail(EXIT_ILLEGAL, file_->name + ": cannot convert " + code_point_name(cp) + " (character " +
                             std::to_string(decoded_chars_) + " decoded): no code in " + opt_.to);
    case Unmappable::discard: return;
    case Unmappable::hex: {
      static const char digits[] = "0123456789ABCDEF";
      std::string text;
      for (size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(p[i]);
        text += std::string("NI--") + digits[c >> 4] + digits[c & 15];
      }
      after_write(text);
      return;
    }
    case Unmappable::replace:
    case Unmappable::transliterate: after_write("?"); return;
  }
}

void Converter::after_write(const std::string &utf8) {
  std::string in = utf8;
  char *ip = in.data();
  size_t il = in.size();
  while (il > 0) {
    if (out_.room() < 64) out_.drain();
    char *op = out_.pos();
    size_t ol = out_.room();
    size_t r = iconv(route_.after, &ip, &il, &op, &ol);
    out_.advance_to(op);
    if (r == size_t(-1) && errno != E2BIG) return;
  }
}

void Converter::after_flush() {
  if (route_.after == iconv_t(-1)) return;
  after_pass();
  for (;;) {
    if (out_.room() < 64) out_.drain();
    char *op = out_.pos();
    size_t ol = out_.room();
    size_t r = iconv(route_.after, nullptr, nullptr, &op, &ol);
    out_.advance_to(op);
    if (r != size_t(-1) || errno != E2BIG) return;
    out_.drain();
  }
}

}  // namespace hkconv
