// Streaming one input through the module, with the C library's iconv(3)
// before or after it where the user's encoding is neither UTF-8 nor UCS-4BE.
#include "cli/convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/common.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/replacement.h"

namespace hkconv {

void Buffer::consume(size_t n) {
  memmove(buf_.data(), buf_.data() + n, used_ - n);
  used_ -= n;
}

void Output::send(const char *p, size_t n, uint64_t *sent) {
  if (sink_) {  // a parallel piece: kept until its turn
    sink_->append(p, n);
    *sent += n;
    return;
  }
  while (n > 0) {
    ssize_t w = write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {  // the reader went away: end quietly
        reader_gone_ = true;
        throw Exit{0};
      }
      fail(EXIT_TROUBLE, "write error on " + name_ + ": " + errstr(errno));
    }
    p += w;
    n -= size_t(w);
    *sent += uint64_t(w);
  }
}

void Output::drain() {
  // written() has counted what waits all along: it moves into written_ only
  // once it is all out.
  uint64_t sent = 0;
  send(data(), used(), &sent);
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
// The C library's UCS-4BE goes to the module as UTF-8 in pieces of this size.
constexpr size_t UTF8_CHUNK = size_t{16} * 1024;

std::string ucs4_bytes(uint32_t c) { return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)}; }

// What hkconv writes for a character's fate, as the modules write it: ASCII text.
std::string fate_text(icv::Text t, const unsigned char *bytes, size_t n) {
  std::string text;
  icv::fate_text(t, bytes, n, [&](uint32_t c, icv::Part) { text += static_cast<char>(c); });
  return text;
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

// What the host says of the conversion, and whether its module reports.
void describe(Route &r, const Options &o) {
  if (o.profile != 0) {
    int p = o.profile;
    if (hk_iconvctl(r.cd, HK_ICONV_CTL_SET_PROFILE, &p) != 0)
      fail(EXIT_TROUBLE, std::string(hk_iconv_strerror()) + "; --compat needs a module that offers it");
  }
  r.desc.size = sizeof r.desc;
  hk_iconv_describe(r.cd, &r.desc);  // without the module's answer, the host's own
  hk_iconv_report_t rep{};
  rep.size = sizeof rep;
  r.reports = hk_iconv_report(r.cd, HK_ICONV_CTL_REPORT_STREAM, &rep) == 0;
  // An older module into Big5 cannot say where the first lacking character
  // is: refused rather than run on with "?" in the output.
  if (!r.reports && o.unmappable == Unmappable::error && strcmp(r.desc.to, "BIG5-HKSCS2008") == 0)
    fail(EXIT_TROUBLE, std::string(hk_iconv_strerror()) + "; --unmappable=error needs it");
}

}  // namespace

std::unique_ptr<Route> open_route(const Options &o) {
  auto r = std::make_unique<Route>();
  const int flags = o.flags();
  const char *dir = o.module_dir_arg();
  r->cd = hk_iconv_open_ex(o.to.c_str(), o.from.c_str(), flags, dir);
  if (r->cd) {
    describe(*r, o);
    return r;
  }
  if (errno != EINVAL) fail(EXIT_TROUBLE, hk_iconv_strerror());
  const std::string direct = reason(hk_iconv_strerror());
  // Encoding: the C library reads the user's encoding and the UTF-8 module
  // takes it, so that every character meets the module as it would from
  // UTF-8 input (a U+FEFF inside the text is one it lacks, not a mark to
  // drop: the C library has taken the stream's mark, HK_ICONV_NO_BOM). The
  // C library writes UCS-4BE, which hkconv turns into UTF-8: its own UTF-8
  // writer would take twice the time.
  if ((r->cd = hk_iconv_open_ex(o.to.c_str(), "UTF-8", flags | HK_ICONV_NO_BOM, dir))) {
    r->before = iconv_open("UCS-4BE", o.from.c_str());
    if (r->before == iconv_t(-1)) fail(EXIT_TROUBLE, "unknown input encoding '" + o.from + "'");
    r->unit = libc_unit(o.from);
    describe(*r, o);
    return r;
  }
  // Decoding: the module writes UTF-8, the C library the user's encoding.
  if ((r->cd = hk_iconv_open_ex("UTF-8", o.from.c_str(), flags, dir))) {
    std::string to = o.to + (o.unmappable == Unmappable::transliterate ? "//TRANSLIT" : "");
    r->after = iconv_open(to.c_str(), "UTF-8");
    if (r->after == iconv_t(-1)) fail(EXIT_TROUBLE, "unknown output encoding '" + o.to + "'");
    describe(*r, o);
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
      ucs_(route.before != iconv_t(-1) ? std::max<size_t>(256, o.buffer_size) : 0),
      utf8_(route.before != iconv_t(-1) ? UTF8_CHUNK : 0),
      mid_(route.after != iconv_t(-1) ? std::max<size_t>(256, 2 * o.buffer_size) : 0) {}

Converter::~Converter() {
  if (locator_ != iconv_t(-1)) iconv_close(locator_);
  if (recounter_) hk_iconv_close(recounter_);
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
  decoded_chars_ = f.decoded_base;
  range_read_ = 0;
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
    ssize_t r = file_->ranged ? pread(file_->fd, p, std::min<uint64_t>(n, file_->range_len - range_read_),
                                      off_t(file_->range_at + range_read_))
                              : read(file_->fd, p, n);
    if (r >= 0) {
      range_read_ += uint64_t(r);
      if (head_.size() < 4) head_.append(p, std::min<size_t>(size_t(r), 4 - head_.size()));
      progress_.add(uint64_t(r));
      return size_t(r);
    }
    if (errno != EINTR) fail(EXIT_ILLEGAL, "read error on " + file_->name + ": " + errstr(errno));
  }
}

size_t Converter::read_batch(size_t carry) {
  return read_some(in_.data() + carry, std::min(opt_.buffer_size, in_.capacity() - carry));
}

// The module reads the file itself; a character cut by the read is carried
// into the next.
void Converter::run_direct() {
  size_t carry = 0;
  uint64_t off = file_->range_offset;  // file offset of in_[0]
  for (;;) {
    size_t n = read_batch(carry);
    bool eof = n == 0;
    size_t avail = carry + n;
    origin_ = Origin{in_.data(), off, nullptr, 0, 0};
    size_t used = feed(in_.data(), avail);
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

// The C library turns the file into UCS-4BE, batch by batch.
void Converter::run_through_libc() {
  size_t carry = 0;
  uint64_t off = file_->range_offset;  // file offset of in_[0]
  for (;;) {
    size_t n = read_batch(carry);
    bool eof = n == 0;
    char *ip = in_.data();
    size_t il = carry + n;
    while (il > 0) {
      char *batch = ip, *op = ucs_.data();
      size_t ol = ucs_.capacity();
      size_t r = iconv(route_.before, &ip, &il, &op, &ol);
      int err = errno;
      origin_ = Origin{nullptr, off + uint64_t(batch - in_.data()), batch, size_t(ip - batch), 0};
      pass_ucs(size_t(op - ucs_.data()));
      if (r != size_t(-1) || err == EINVAL) break;  // EINVAL: a character cut by the read, carried over
      if (err == E2BIG) continue;
      if (err != EILSEQ) fail(EXIT_TROUBLE, file_->name + ": conversion from " + opt_.from + ": " + errstr(err));
      uint64_t at = off + uint64_t(ip - in_.data());
      size_t k = std::min(route_.unit, il);
      if (opt_.illegal == Illegal::error)
        illegal_stop("illegal input at byte offset " + std::to_string(at) + ": " +
                     hex_bytes(reinterpret_cast<unsigned char *>(ip), k));
      replace_bytes(reinterpret_cast<unsigned char *>(ip), k, at);
      ip += k;
      il -= k;
    }
    if (eof) {
      if (il > 0) trailing_incomplete(reinterpret_cast<unsigned char *>(ip), il, off + uint64_t(ip - in_.data()));
      char *op = ucs_.data();
      size_t ol = ucs_.capacity();
      iconv(route_.before, nullptr, nullptr, &op, &ol);
      origin_ = Origin{nullptr, off + uint64_t(ip - in_.data()), ip, 0, 0};
      pass_ucs(size_t(op - ucs_.data()));
      return;
    }
    carry = il;
    off += uint64_t(ip - in_.data());
    memmove(in_.data(), ip, carry);
    if (carry == in_.capacity()) fail(EXIT_TROUBLE, file_->name + ": character longer than the input buffer");
    if (interactive_) target_drain();
  }
}

// Hands a batch of the C library's UCS-4BE to the module as UTF-8, a chunk
// at a time. The C library's UCS-4 carries 31 bits; a surrogate or a value
// above U+10FFFF is no character, so it is illegal input here, one for each
// value, with the file's bytes for it.
void Converter::pass_ucs(size_t len) {
  const auto *u = reinterpret_cast<const unsigned char *>(ucs_.data());
  auto *chunk = reinterpret_cast<unsigned char *>(utf8_.data());
  const size_t chars = len / 4;
  for (size_t i = 0; i < chars;) {
    origin_.base = utf8_.data();
    origin_.chars_before = i;
    unsigned char *o = chunk, *end = chunk + utf8_.capacity() - enc::utf8::MAX_CHAR_LEN;
    uint32_t c = 0;
    for (; i < chars && o <= end; ++i) {
      const unsigned char *p = u + 4 * i;
      c = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      if (!enc::utf8::is_scalar(c)) break;
      o += enc::utf8::encode_char(c, o);
    }
    feed(utf8_.data(), size_t(o - chunk));
    if (i == chars || o > end) continue;
    Spot s = batch_spot(i);
    if (opt_.illegal == Illegal::error)
      illegal_stop("illegal input at byte offset " + std::to_string(s.offset) + ": " + s.bytes);
    replace_bytes(reinterpret_cast<const unsigned char *>(s.raw.data()), s.raw.size(), s.offset);
    ++i;
  }
}

// Input for one module call: as much as the output can surely take. A piece
// that ends inside a character gives EINVAL; the next piece has it whole.
size_t Converter::piece_size(size_t len) {
  if (target_room() < 1024 || target_room() < target_capacity() / 2) target_drain();
  // At least a few characters: E2BIG does the rest in a tiny buffer.
  return std::min(len, std::max<size_t>(32, (target_room() - 64) / MAX_GROWTH));
}

// Converts [p, p+len) through the module. Returns the bytes consumed; less
// than len only when the input ends inside a character.
size_t Converter::feed(const char *p, size_t len) {
  size_t done = 0;
  const bool recount = recounts();
  while (len > 0) {
    size_t piece = piece_size(len);
    size_t out_before = target_capacity() - target_room();
    keep_counts(recount);
    char *ip = const_cast<char *>(p), *op = target_pos();
    size_t il = piece, ol = target_room();
    size_t r = hk_iconv(route_.cd, &ip, &il, &op, &ol);
    int err = errno;
    target_advance(op);
    size_t used = piece - il;
    hk_iconv_report_t rep{};
    if (!replacing_) take_report(route_.cd, p, out_before, &rep);
    const char *call_in = p;
    done += used;
    p += used;
    len -= used;
    if (route_.after != iconv_t(-1)) pass_call(recount, call_in, used, out_before);
    if (r != size_t(-1)) continue;
    if (err == E2BIG) {
      if (used == 0 && target_room() == target_capacity()) fail(EXIT_TROUBLE, "output buffer too small");
      target_drain();
      continue;
    }
    if (err == EINVAL) {
      if (len > il) continue;  // a piece cut a character: the next one has it whole
      return done;
    }
    if (err == EILSEQ) {
      // Exactly the bytes the reader rejected; without a report, the first.
      Spot s = rep.complete ? spot(p, rep.stop.bytes, std::min<size_t>(rep.stop.len, HK_ICONV_SPOT_BYTES))
                            : spot(p, reinterpret_cast<const unsigned char *>(p),
                                   std::min<size_t>(len, route_.desc.from_unit ? route_.desc.from_unit : 1));
      if (rep.complete && rep.stop.code_point != HK_ICONV_NO_CODE_POINT) unmappable_stop(rep.stop.code_point, s);
      illegal_stop("illegal input at byte offset " + std::to_string(s.offset) + ": " + s.bytes);
    }
    fail(EXIT_TROUBLE, file_->name + ": " + hk_iconv_strerror());
  }
  return done;
}

// What the call at p (its output from out_before in the target) did with
// characters without a code and illegal input: counted, the first of each
// placed in the file, and under --unmappable=error the end of the run, the
// output cut just before what the module wrote for it.
void Converter::take_report(hk_iconv_t cd, const char *p, size_t out_before, hk_iconv_report_t *rep) {
  rep->size = sizeof *rep;
  if (hk_iconv_report(cd, HK_ICONV_CTL_REPORT_CALL, rep) != 0) {
    nonid_bytes_ += rep->nonid_bytes;  // the host's own figure
    rep->complete = 0;
    return;
  }
  chars_read_ += rep->chars;
  nonid_bytes_ += rep->nonid_bytes;
  if (rep->web != 0) [[unlikely]]
    take_allowed(p, rep->web, rep->first_web, &web_);
  if (rep->eudc != 0) [[unlikely]]
    take_allowed(p, rep->eudc, rep->first_eudc, &eudc_);
  if (rep->illegal > 0) {
    if (!illegal_.have_first) {
      const hk_iconv_spot_t &f = rep->first_illegal;
      Spot s = spot(p + f.in_offset, f.bytes, std::min<size_t>(f.len, HK_ICONV_SPOT_BYTES));
      illegal_.have_first = true;
      illegal_.first_bytes = s.bytes;
      illegal_.first_where = "byte offset " + std::to_string(s.offset) + " of " + file_->name;
    }
    illegal_.count += rep->illegal;
  }
  if (rep->lacking == 0 || !route_.encodes()) return;
  const hk_iconv_spot_t &f = rep->first_lacking;
  if (!unmapped_.have_first || opt_.unmappable == Unmappable::error) {
    Spot s = spot(p + f.in_offset, f.bytes, std::min<size_t>(f.len, HK_ICONV_SPOT_BYTES));
    if (opt_.unmappable == Unmappable::error) {
      // A module that predates HK_ICONV_NON_ID_STOP converted past the
      // character: its output is cut back to it.
      out_.truncate(out_before + f.out_offset);
      unmappable_stop(f.code_point, s);
    }
    unmapped_.have_first = true;
    unmapped_.first_cp = f.code_point;
    unmapped_.first_where = "byte offset " + std::to_string(s.offset) + " of " + file_->name;
  }
  unmapped_.count += rep->lacking;
  unmapped_.transliterated += rep->lacking_transliterated;
}

// Decoding into the C library's encoding under --unmappable=error: a stop
// there recounts the module call it is in.
bool Converter::recounts() const {
  return opt_.unmappable == Unmappable::error && route_.after != iconv_t(-1) && !replacing_;
}

void Converter::keep_counts(bool recount) {
  if (recount) call_.before = Counts{illegal_, web_, eudc_, chars_read_, nonid_bytes_};
}

// The output of the module call that read len bytes at in through the C
// library.
void Converter::pass_call(bool recount, const char *in, size_t len, size_t out_before) {
  call_.in = recount ? in : nullptr;
  call_.len = len;
  call_.out_before = out_before;
  after_pass();
  call_.in = nullptr;
}

// The C library refused a character (char_len bytes of UTF-8) out_len bytes
// into the current call's output: the call is counted again as far as that
// by a decoder of its own given room for just that output, so that the
// figures of a run that stops there leave out the rest of the read. (Should
// that decoder not open, the call's own counts stand.)
void Converter::recount_to_stop(size_t out_len, size_t char_len) {
  if (!recounter_) {
    recounter_ = hk_iconv_open_ex("UTF-8", opt_.from.c_str(), opt_.flags(), opt_.module_dir_arg());
    int profile = opt_.profile;
    if (recounter_ && profile != 0 && hk_iconvctl(recounter_, HK_ICONV_CTL_SET_PROFILE, &profile) != 0) {
      hk_iconv_close(recounter_);
      recounter_ = nullptr;
    }
    if (!recounter_) return;
  } else {
    hk_iconv(recounter_, nullptr, nullptr, nullptr, nullptr);
  }
  illegal_ = call_.before.illegal;
  web_ = call_.before.web;
  eudc_ = call_.before.eudc;
  chars_read_ = call_.before.chars_read;
  nonid_bytes_ = call_.before.nonid_bytes;
  std::vector<char> out(out_len + char_len);
  char *ip = const_cast<char *>(call_.in), *op = out.data();
  size_t il = call_.len, ol = out_len;
  hk_iconv(recounter_, &ip, &il, &op, &ol);
  hk_iconv_report_t rep{};
  take_report(recounter_, call_.in, 0, &rep);
  // The module stops when the room is gone, before it reads on: then with
  // room for the refused character alone, so that illegal input dropped just
  // before it counts, as the run read it, and the character itself does not.
  const char *at = ip, *written = op;
  ol = char_len;
  hk_iconv(recounter_, &ip, &il, &op, &ol);
  take_report(recounter_, at, 0, &rep);
  if (op != written && chars_read_ > 0) --chars_read_;
}

void Converter::take_allowed(const char *p, uint64_t count, const hk_iconv_spot_t &f, Allowed *a) {
  if (!a->have_first) {
    Spot s = spot(p + f.in_offset, f.bytes, std::min<size_t>(f.len, HK_ICONV_SPOT_BYTES));
    a->have_first = true;
    a->first_cp = f.code_point;
    a->first_bytes = s.bytes;
    a->first_where = "byte offset " + std::to_string(s.offset) + " of " + file_->name;
  }
  a->count += count;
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

// Bytes at file offset `offset` that never became a character: counted, and
// the illegal-input policy applies here, as the module's own does to what
// it reads.
void Converter::replace_bytes(const unsigned char *p, size_t n, uint64_t offset) {
  if (n == 0) return;
  if (!illegal_.have_first) {
    illegal_.have_first = true;
    illegal_.first_bytes = hex_bytes(p, n);
    illegal_.first_where = "byte offset " + std::to_string(offset) + " of " + file_->name;
  }
  ++illegal_.count;
  if (opt_.illegal == Illegal::discard) return;
  const std::string text =
      fate_text(opt_.illegal == Illegal::replace ? icv::Text::replacement : icv::Text::illegal_hex, p, n);
  // Write out what the module holds back so the order stays, and keep the
  // restore flags from reading our own replacement as a hex string.
  flush_module();
  int flags = 0;
  hk_iconvctl(route_.cd, CTL_GET_FLAGS, &flags);
  int plain = flags & ~(ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX);
  hk_iconvctl(route_.cd, CTL_SET_FLAGS, &plain);
  std::string in;
  for (char c : text) in += route_.desc.from_unit == 4 ? ucs4_bytes(uint8_t(c)) : std::string(1, c);
  replacing_ = true;
  feed(in.data(), in.size());
  replacing_ = false;
  hk_iconvctl(route_.cd, CTL_SET_FLAGS, &flags);
}

void Converter::trailing_incomplete(const unsigned char *p, size_t n, uint64_t off) {
  if (opt_.illegal == Illegal::error)
    illegal_stop("incomplete character at end of input at byte offset " + std::to_string(off) + ": " + hex_bytes(p, n));
  replace_bytes(p, n, off);
}

// --unmappable=error: the output ends where the character would have gone
// (what the module still holds for a composite came before it and is
// written, as a character without a code ends a letter's wait).
void Converter::unmappable_stop(uint32_t cp, const Spot &s) {
  out_.drain();
  stopped_at_unmappable_ = true;
  fail(EXIT_ILLEGAL, file_->name + ": cannot convert " + code_point_name(cp) + " at byte offset " +
                         std::to_string(s.offset) + ": no code in " + opt_.to);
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

// The file offset of the module input at q, and the file's bytes there: the
// n at `bytes` that the module names, or, through the C library, those it
// read for the character at q.
Converter::Spot Converter::spot(const char *q, const unsigned char *bytes, size_t n) {
  if (origin_.batch_in) {
    size_t k = origin_.chars_before;  // characters of the batch before q
    for (const char *c = origin_.base; c < q; ++c) k += !enc::utf8::is_continuation(static_cast<unsigned char>(*c));
    return batch_spot(k);
  }
  return {origin_.file_offset + uint64_t(q - origin_.base), hex_bytes(bytes, n), std::string(bytes, bytes + n)};
}

// The file offset and bytes of character k of the C library's batch.
Converter::Spot Converter::batch_spot(size_t k) {
  uint64_t at = libc_prefix(k), next = libc_prefix(k + 1);
  if (next <= at) next = std::min<uint64_t>(at + route_.unit, origin_.batch_len);
  const auto *raw = reinterpret_cast<const unsigned char *>(origin_.batch_in) + at;
  return {origin_.file_offset + at, hex_bytes(raw, size_t(next - at)), std::string(raw, raw + (next - at))};
}

// Bytes of the current batch's input that the C library turns into its first
// `chars` characters: a fresh conversion given room for just those (set to
// the file's byte order first when the file began with a mark). Before the
// file's first character stands its mark, which the C library reads first.
uint64_t Converter::libc_prefix(size_t chars) {
  if (chars == 0 && origin_.file_offset > 0) return 0;
  if (locator_ == iconv_t(-1)) locator_ = iconv_open("UCS-4BE", opt_.from.c_str());
  if (locator_ == iconv_t(-1)) return 0;
  iconv(locator_, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> out(4 * chars + 4);
  size_t mark_len = 0;
  for (size_t mark : {2, 4}) {
    if (head_.size() < mark) break;
    std::string h = head_.substr(0, mark);
    char *ip = h.data(), *op = out.data();
    size_t il = mark, ol = out.size();
    iconv(locator_, &ip, &il, &op, &ol);
    if (op == out.data() && il == 0) {  // a byte-order mark: read, nothing written
      mark_len = mark;
      break;
    }
    iconv(locator_, nullptr, nullptr, nullptr, nullptr);
  }
  if (chars == 0) return mark_len;
  if (origin_.file_offset == 0) iconv(locator_, nullptr, nullptr, nullptr, nullptr);
  out.resize(4 * chars);
  char *ip = const_cast<char *>(origin_.batch_in), *op = out.data();
  size_t il = origin_.batch_len, ol = out.size();
  iconv(locator_, &ip, &il, &op, &ol);
  return uint64_t(ip - origin_.batch_in);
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
    for (const char *c = start; c < ip; ++c)
      decoded_chars_ += !enc::utf8::is_continuation(static_cast<unsigned char>(*c));
    if (r != size_t(-1) || err == EINVAL) break;
    if (err == E2BIG) {
      out_.drain();
      continue;
    }
    if (err != EILSEQ) fail(EXIT_TROUBLE, file_->name + ": conversion to " + opt_.to + ": " + errstr(err));
    const int len = enc::utf8::decode_char(reinterpret_cast<const unsigned char *>(ip), il).len;
    const size_t l = len > 0 ? size_t(len) : 1;
    after_unmappable(ip, l);
    ip += l;
    il -= l;
    ++decoded_chars_;
  }
  mid_.consume(size_t(ip - mid_.data()));
}

// A decoded character that the output encoding lacks: the unmappable policy.
void Converter::after_unmappable(const char *p, size_t len) {
  const uint32_t cp = enc::utf8::decode_char(reinterpret_cast<const unsigned char *>(p), len).cp;
  ++unmapped_.count;
  if (!unmapped_.have_first) {
    unmapped_.have_first = true;
    unmapped_.first_cp = cp;
    unmapped_.first_where = "character " + std::to_string(decoded_chars_) + " of " + file_->name + " decoded";
  }
  switch (opt_.unmappable) {
    case Unmappable::error:
      --unmapped_.count;
      if (call_.in) recount_to_stop(size_t(p - mid_.data()) - call_.out_before, len);
      out_.drain();
      fail(EXIT_ILLEGAL, file_->name + ": cannot convert " + code_point_name(cp) + " (character " +
                             std::to_string(decoded_chars_) + " decoded): no code in " + opt_.to);
    case Unmappable::discard: return;
    case Unmappable::hex:
      after_write(fate_text(icv::Text::non_id_hex, reinterpret_cast<const unsigned char *>(p), len));
      return;
    case Unmappable::replace:
    case Unmappable::transliterate: after_write(fate_text(icv::Text::replacement, nullptr, 0)); return;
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
