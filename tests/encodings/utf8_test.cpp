// The UTF-8 encoding: its character functions and fast pieces called
// directly, checked against an independent model of well-formed UTF-8 built
// from the C library's encoder, and its descriptor driven by the engine.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "encodings/UTF-8.h"
#include "simd/ascii.h"
#include "support/conversion.h"

extern "C" {
extern const encoding_desc ucs4be_desc;
}

namespace {

using Bytes = std::vector<unsigned char>;
using enc::utf8::Decoded;
using hk::kErr;

std::string Hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

std::string ShowBytes(const unsigned char *p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    char buf[4];
    snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", p[i]);
    s += buf;
  }
  return s;
}

// One outcome as text: "4E2D/3" a character, "!2" an illegal sequence of two
// bytes, "cut" a valid prefix at the end, "bom/3" bytes read as no character.
std::string Outcome(int err, int len, uint32_t inc) {
  if (err == EINVAL && len == 0) return "cut";
  if (err == EILSEQ) return "!" + std::to_string(len);
  if (err != 0) return "err" + std::to_string(err) + "/" + std::to_string(len);
  if (inc == INC_NONE) return "bom/" + std::to_string(len);
  return Hex(inc) + "/" + std::to_string(len);
}

std::string Outcome(const Decoded &d) {
  if (d.len == 0) return "cut";
  if (d.len < 0) return "!" + std::to_string(-d.len);
  return Hex(d.cp) + "/" + std::to_string(d.len);
}

// A state whose from-side word says whether the stream has started.
struct Reader {
  iconv_state st{};
  uint32_t word = 0;
  explicit Reader(bool at_start = false) {
    word = at_start ? 0 : enc::utf8::STARTED;
    st.from_enc_udata = &word;
  }
  // One read_utf8_char call on the whole of [p, p + n), as the engine makes it.
  std::string Read(const unsigned char *p, size_t n, size_t *used = nullptr) {
    st._errno = 0;
    uint32_t inc = 0xDEADBEEF;
    const int r = enc::utf8::read_utf8_char(&st, reinterpret_cast<const char *>(p), n, &inc);
    const int err = st._errno;
    st._errno = 0;
    if (used) *used = r > 0 ? static_cast<size_t>(r) : 0;
    return Outcome(err, r, inc);
  }
  // Reads the whole input, moving on by each result, as the engine does
  // under a discarding policy; stops at a cut.
  std::string Scan(const Bytes &in) {
    std::string out;
    size_t pos = 0;
    while (pos < in.size()) {
      size_t used = 0;
      const std::string o = Read(in.data() + pos, in.size() - pos, &used);
      out += (out.empty() ? "" : " ") + o;
      if (used == 0) break;
      pos += used;
    }
    return out;
  }
};

// The same walk through the fast decoder.
std::string DecodeScan(const Bytes &in) {
  std::string out;
  size_t pos = 0;
  while (pos < in.size()) {
    const Decoded d = enc::utf8::decode_char(in.data() + pos, in.size() - pos);
    out += (out.empty() ? "" : " ") + Outcome(d);
    if (d.len == 0) break;
    pos += static_cast<size_t>(d.len < 0 ? -d.len : d.len);
  }
  return out;
}

// ---- reader: a table of every class of sequence ----

struct ReadCase {
  const char *what;
  Bytes in;
  const char *want;
};

const ReadCase kReadCases[] = {
    {"NUL", {0x00}, "0/1"},
    {"ASCII", {0x41, 0x7F}, "41/1 7F/1"},
    // Boundaries of each length.
    {"U+0080", {0xC2, 0x80}, "80/2"},
    {"U+07FF", {0xDF, 0xBF}, "7FF/2"},
    {"U+0800", {0xE0, 0xA0, 0x80}, "800/3"},
    {"U+FFFF", {0xEF, 0xBF, 0xBF}, "FFFF/3"},
    {"U+10000", {0xF0, 0x90, 0x80, 0x80}, "10000/4"},
    {"U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, "10FFFF/4"},
    {"U+D7FF below the surrogates", {0xED, 0x9F, 0xBF}, "D7FF/3"},
    {"U+E000 above the surrogates", {0xEE, 0x80, 0x80}, "E000/3"},
    {"U+FFFE and U+FFFF are scalar values", {0xEF, 0xBF, 0xBE, 0xEF, 0xBF, 0xBF}, "FFFE/3 FFFF/3"},
    {"U+4E2D", {0xE4, 0xB8, 0xAD}, "4E2D/3"},
    {"U+FEFF inside the stream", {0x41, 0xEF, 0xBB, 0xBF}, "41/1 FEFF/3"},
    // Above U+10FFFF.
    {"U+110000", {0xF4, 0x90, 0x80, 0x80}, "!1 !1 !1 !1"},
    {"U+13FFFF", {0xF4, 0xBF, 0xBF, 0xBF}, "!1 !1 !1 !1"},
    {"lead F5", {0xF5, 0x80, 0x80, 0x80}, "!1 !1 !1 !1"},
    {"lead F7", {0xF7, 0xBF, 0xBF, 0xBF}, "!1 !1 !1 !1"},
    // Five- and six-byte forms and the bytes that never occur.
    {"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, "!1 !1 !1 !1 !1"},
    {"six-byte form", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, "!1 !1 !1 !1 !1 !1"},
    {"FE FF", {0xFE, 0xFF}, "!1 !1"},
    // Overlong forms.
    {"overlong NUL C0 80", {0xC0, 0x80}, "!1 !1"},
    {"overlong C1 BF", {0xC1, 0xBF}, "!1 !1"},
    {"overlong E0 80 80", {0xE0, 0x80, 0x80}, "!1 !1 !1"},
    {"overlong E0 9F BF", {0xE0, 0x9F, 0xBF}, "!1 !1 !1"},
    {"overlong F0 80 80 80", {0xF0, 0x80, 0x80, 0x80}, "!1 !1 !1 !1"},
    {"overlong F0 8F BF BF", {0xF0, 0x8F, 0xBF, 0xBF}, "!1 !1 !1 !1"},
    // Surrogates.
    {"surrogate U+D800", {0xED, 0xA0, 0x80}, "!1 !1 !1"},
    {"surrogate U+DFFF", {0xED, 0xBF, 0xBF}, "!1 !1 !1"},
    {"surrogate pair", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, "!1 !1 !1 !1 !1 !1"},
    // Stray continuation bytes.
    {"stray 80", {0x80}, "!1"},
    {"stray BF BF", {0xBF, 0xBF}, "!1 !1"},
    {"continuation after a character", {0xC3, 0xA9, 0xA9}, "E9/2 !1"},
    // A lead with too few continuation bytes: one character of the valid part.
    {"C3 then ASCII", {0xC3, 0x41}, "!1 41/1"},
    {"E4 then ASCII", {0xE4, 0x41}, "!1 41/1"},
    {"E4 B8 then ASCII", {0xE4, 0xB8, 0x41}, "!2 41/1"},
    {"F0 9F then ASCII", {0xF0, 0x9F, 0x41}, "!2 41/1"},
    {"F0 9F 98 then ASCII", {0xF0, 0x9F, 0x98, 0x41}, "!3 41/1"},
    {"E4 B8 then a new character", {0xE4, 0xB8, 0xE4, 0xB8, 0xAD}, "!2 4E2D/3"},
    {"C3 then a new character", {0xC3, 0xC3, 0xA9}, "!1 E9/2"},
    {"F4 8F BF then a lead", {0xF4, 0x8F, 0xBF, 0xF4}, "!3 cut"},
    {"E0 A0 then C0", {0xE0, 0xA0, 0xC0}, "!2 !1"},
    // Cut by the end of the input: a valid prefix waits, an invalid one is illegal at once.
    {"C3 at the end", {0x41, 0xC3}, "41/1 cut"},
    {"E4 at the end", {0xE4}, "cut"},
    {"E4 B8 at the end", {0xE4, 0xB8}, "cut"},
    {"E0 A0 at the end", {0xE0, 0xA0}, "cut"},
    {"ED 9F at the end", {0xED, 0x9F}, "cut"},
    {"F0 90 80 at the end", {0xF0, 0x90, 0x80}, "cut"},
    {"F4 8F at the end", {0xF4, 0x8F}, "cut"},
    {"E0 80 at the end", {0xE0, 0x80}, "!1 !1"},
    {"ED A0 at the end", {0xED, 0xA0}, "!1 !1"},
    {"F0 8F at the end", {0xF0, 0x8F}, "!1 !1"},
    {"F4 90 at the end", {0xF4, 0x90}, "!1 !1"},
    {"C0 at the end", {0xC0}, "!1"},
    {"F5 at the end", {0xF5}, "!1"},
};

TEST(Utf8Reader, TableOfSequences) {
  for (const ReadCase &c : kReadCases) {
    Reader r;
    EXPECT_EQ(r.Scan(c.in), c.want) << c.what << ": " << ShowBytes(c.in.data(), c.in.size());
    EXPECT_EQ(DecodeScan(c.in), c.want) << c.what << " (fast decoder)";
  }
}

// Every character cut at every byte waits for the rest; the cut read leaves
// the stream where it was.
TEST(Utf8Reader, CutAtEveryByteWaits) {
  const Bytes chars[] = {{0xC2, 0x80},
                         {0xDF, 0xBF},
                         {0xE0, 0xA0, 0x80},
                         {0xED, 0x9F, 0xBF},
                         {0xEF, 0xBF, 0xBF},
                         {0xF0, 0x90, 0x80, 0x80},
                         {0xF3, 0xBF, 0xBF, 0xBF},
                         {0xF4, 0x8F, 0xBF, 0xBF}};
  for (const Bytes &c : chars) {
    for (size_t k = 1; k < c.size(); ++k) {
      Reader r(true);
      const Bytes part(c.begin(), c.begin() + static_cast<long>(k));
      size_t used = 99;
      const std::string read = r.Read(part.data(), k, &used);
      const std::string got = read + " used " + std::to_string(used) + " word " + std::to_string(r.word) + " fast " +
                              Outcome(enc::utf8::decode_char(part.data(), k));
      // A cut read consumes nothing and does not start the stream.
      EXPECT_EQ(got, "cut used 0 word 0 fast cut") << ShowBytes(c.data(), k);
    }
  }
}

// An illegal read stores no inc.
TEST(Utf8Reader, IllegalReadStoresNoInc) {
  Reader r;
  const unsigned char in[] = {0xED, 0xA0, 0x80};
  uint32_t inc = 0x1234;
  EXPECT_EQ(enc::utf8::read_utf8_char(&r.st, reinterpret_cast<const char *>(in), 3, &inc), 1);
  EXPECT_EQ(r.st._errno, EILSEQ);
  EXPECT_EQ(inc, 0x1234u);
}

// ---- the byte-order mark ----

const Bytes kBom = {0xEF, 0xBB, 0xBF};

TEST(Utf8Bom, DroppedOnlyAsTheFirstCharacter) {
  struct Case {
    const char *what;
    Bytes in;
    const char *want;
  } cases[] = {
      {"at the start", {0xEF, 0xBB, 0xBF, 0x41}, "bom/3 41/1"},
      {"twice at the start", {0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}, "bom/3 FEFF/3"},
      {"after a character", {0x41, 0xEF, 0xBB, 0xBF}, "41/1 FEFF/3"},
      {"after an illegal byte", {0x80, 0xEF, 0xBB, 0xBF}, "!1 FEFF/3"},
      {"after a broken character", {0xE4, 0xB8, 0xEF, 0xBB, 0xBF}, "!2 FEFF/3"},
      {"the mark broken", {0xEF, 0xBB, 0x41, 0xEF, 0xBB, 0xBF}, "!2 41/1 FEFF/3"},
      {"little-endian UTF-16 mark", {0xFF, 0xFE, 0x41}, "!1 !1 41/1"},
      {"cut mark", {0xEF, 0xBB}, "cut"},
  };
  for (const Case &c : cases) {
    Reader r(true);
    EXPECT_EQ(r.Scan(c.in), c.want) << c.what;
  }
}

TEST(Utf8Bom, CutMarkThenWholeMarkIsStillDropped) {
  Reader r(true);
  EXPECT_EQ(r.Read(kBom.data(), 2), "cut");
  EXPECT_EQ(r.Read(kBom.data(), 3), "bom/3");
  EXPECT_EQ(r.Read(kBom.data(), 3), "FEFF/3");
}

TEST(Utf8Bom, ResetStartsANewStream) {
  Reader r(true);
  void *udata = &r.word;
  ASSERT_EQ(enc::utf8::init_utf8_udata(&udata), 1);
  EXPECT_EQ(udata, &r.word) << "an own word is used in place";
  EXPECT_EQ(r.Read(kBom.data(), 3), "bom/3");
  EXPECT_EQ(r.Read(kBom.data(), 3), "FEFF/3");
  ASSERT_EQ(enc::utf8::init_utf8_udata(&udata), 1);
  EXPECT_EQ(r.word, 0u);
  EXPECT_EQ(r.Read(kBom.data(), 3), "bom/3");
}

TEST(Utf8Bom, RollBackRestoresTheStart) {
  Reader r(true);
  // A step that reads the mark and is rolled back reads it again as a mark.
  enc::utf8::save_utf8_udata(&r.word);
  EXPECT_EQ(r.Read(kBom.data(), 3), "bom/3");
  enc::utf8::restore_utf8_udata(&r.word);
  EXPECT_TRUE(enc::utf8::bom_pending(&r.word));
  EXPECT_EQ(r.Read(kBom.data(), 3), "bom/3");
  // Once a step has kept it, later roll-backs keep the stream started.
  enc::utf8::save_utf8_udata(&r.word);
  EXPECT_EQ(r.Read(kBom.data(), 3), "FEFF/3");
  enc::utf8::restore_utf8_udata(&r.word);
  EXPECT_FALSE(enc::utf8::bom_pending(&r.word));
  EXPECT_EQ(r.Read(kBom.data(), 3), "FEFF/3");
  // save and restore of a null udata do nothing.
  enc::utf8::save_utf8_udata(nullptr);
  enc::utf8::restore_utf8_udata(nullptr);
}

TEST(Utf8Bom, WithoutUdataEveryMarkIsACharacter) {
  Reader r(true);
  r.st.from_enc_udata = nullptr;
  EXPECT_FALSE(enc::utf8::bom_pending(nullptr));
  EXPECT_EQ(r.Read(kBom.data(), 3), "FEFF/3");
}

TEST(Utf8Udata, InitAllocatesOnlyForANullPointer) {
  void *udata = nullptr;
  ASSERT_EQ(enc::utf8::init_utf8_udata(&udata), 1);
  ASSERT_NE(udata, nullptr);
  EXPECT_TRUE(enc::utf8::bom_pending(udata));
  *static_cast<uint32_t *>(udata) = enc::utf8::STARTED | enc::utf8::SAVED_STARTED;
  void *const block = udata;
  ASSERT_EQ(enc::utf8::init_utf8_udata(&udata), 1);
  EXPECT_EQ(udata, block);
  EXPECT_EQ(*static_cast<uint32_t *>(udata), 0u) << "init clears the snapshot too";
  free(udata);
}

// ---- writer ----

// One output_utf8_char call with `room` bytes of room: the bytes written, or
// the error, with " wrote" if it touched the output anyway.
std::string Write(uint32_t inc, size_t room) {
  iconv_state st{};
  unsigned char out[8];
  memset(out, 0xAA, sizeof out);
  const int r = enc::utf8::output_utf8_char(&st, inc, reinterpret_cast<char *>(out), room);
  if (r > 0 && st._errno == 0) return ShowBytes(out, static_cast<size_t>(r));
  std::string res = st._errno == E2BIG    ? "E2BIG"
                    : st._errno == EILSEQ ? "EILSEQ"
                                          : "errno " + std::to_string(st._errno);
  if (r != 0) res += " result " + std::to_string(r);
  if (!std::all_of(out, out + sizeof out, [](unsigned char b) { return b == 0xAA; })) res += " wrote";
  return res;
}

TEST(Utf8Writer, RoomShortByOneIsE2bigWithNothingWritten) {
  const struct {
    uint32_t cp;
    const char *form;
  } cases[] = {{0x00, "00"},
               {0x41, "41"},
               {0x7F, "7F"},
               {0x80, "C2 80"},
               {0x7FF, "DF BF"},
               {0x800, "E0 A0 80"},
               {0xFFFF, "EF BF BF"},
               {0x10000, "F0 90 80 80"},
               {0x10FFFF, "F4 8F BF BF"}};
  for (const auto &c : cases) {
    const size_t n = enc::utf8::encoded_len(c.cp);
    EXPECT_EQ(Write(c.cp, n), c.form);
    for (size_t room = 0; room < n; ++room) EXPECT_EQ(Write(c.cp, room), "E2BIG") << Hex(c.cp) << " room " << room;
  }
}

// Values with no UTF-8 form are refused whatever the room, with nothing written.
TEST(Utf8Writer, RefusesWhatIsNoScalarValue) {
  const uint32_t bad[] = {0xD800,     0xDBFF,           0xDC00,      0xDFFF,  0x110000,
                          0x7FFFFFFF, INC_PRIVATE_BASE, 0xFFFF0003u, INC_NONE};
  for (uint32_t v : bad) {
    EXPECT_EQ(Write(v, 8), "EILSEQ") << Hex(v);
    EXPECT_EQ(Write(v, 0), "EILSEQ") << Hex(v);
  }
}

// One ucs4_to_inc call: its result and the incs it stored ("4 41 0" for two slots).
std::string ToInc(const uint32_t *ucs4, size_t len) {
  uint32_t incs[2] = {0, 0};
  const int r = utf8_desc.ucs4_to_inc(incs, ucs4, len);
  return std::to_string(r) + " " + Hex(incs[0]) + " " + Hex(incs[1]);
}

TEST(Utf8Writer, Ucs4ToIncPassesWhatTheWriterOrAnExpandingPairTakes) {
  const struct {
    uint32_t cp;
    bool passes;
  } cases[] = {{0, true},           {0x41, true},         {0xD7FF, true},           {0xD800, false},
               {0xDFFF, false},     {0xE000, true},       {0x10FFFF, true},         {0x110000, false},
               {0x7FFFFFFF, false}, {0xFFFEFFFFu, false}, {INC_PRIVATE_BASE, true}, {0xFFFF0003u, true},
               {0xFFFFFFFEu, true}, {INC_NONE, false}};
  for (const auto &c : cases) EXPECT_EQ(ToInc(&c.cp, 4), c.passes ? "4 " + Hex(c.cp) + " 0" : "0 0 0") << Hex(c.cp);
  // A longer length (a transliteration) converts the first value only.
  const uint32_t two[2] = {0x41, 0x42};
  EXPECT_EQ(ToInc(two, 8), "4 41 0");
}

// ---- exhaustive: every scalar value, against the C library ----

// Every scalar value's shortest form, from the C library's UTF-32BE->UTF-8.
struct Oracle {
  std::vector<uint32_t> cps;
  std::vector<Bytes> forms;
  // Keys (the length, then the bytes) of every complete form and of every proper prefix.
  std::vector<uint64_t> complete, prefixes;

  static uint64_t Key(const unsigned char *p, size_t n) {
    uint64_t k = n;
    for (size_t i = 0; i < n; ++i) k = k << 8 | p[i];
    return k << (8 * (4 - n));
  }

  // The C library's forms of the code points, in order.
  static std::vector<Bytes> LibraryForms(const std::vector<uint32_t> &cps) {
    std::vector<char> in(cps.size() * 4), out(cps.size() * 4);
    for (size_t i = 0; i < cps.size(); ++i) {
      const uint32_t be = __builtin_bswap32(cps[i]);
      memcpy(&in[4 * i], &be, 4);
    }
    std::vector<Bytes> forms;
    iconv_t cd = iconv_open("UTF-8", "UTF-32BE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      ADD_FAILURE() << "the C library has no UTF-32BE to UTF-8";
      return forms;
    }
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_EQ(iconv(cd, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(il, 0u);
    iconv_close(cd);
    // Each form ends where the next lead begins (a byte outside 80..BF).
    const auto *b = reinterpret_cast<const unsigned char *>(out.data());
    const size_t total = out.size() - ol;
    for (size_t pos = 0, e = 0; pos < total; pos = e) {
      for (e = pos + 1; e < total && (b[e] & 0xC0) == 0x80;) ++e;
      forms.emplace_back(b + pos, b + e);
    }
    return forms;
  }

  Oracle() {
    for (uint32_t cp = 0; cp <= enc::utf8::MAX_SCALAR; ++cp)
      if (cp < 0xD800 || cp > 0xDFFF) cps.push_back(cp);
    forms = LibraryForms(cps);
    EXPECT_EQ(forms.size(), cps.size());
    for (const Bytes &f : forms) {
      complete.push_back(Key(f.data(), f.size()));
      for (size_t k = 1; k < f.size(); ++k) prefixes.push_back(Key(f.data(), k));
    }
    std::sort(prefixes.begin(), prefixes.end());
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
    // complete is in code point order, which is also byte order.
    EXPECT_TRUE(std::is_sorted(complete.begin(), complete.end()));
  }

  // Unicode's rule, from the set of forms alone: the longest start of the
  // input that is a form or a form's prefix; a form is a character, the whole
  // input a prefix is a cut, anything else an illegal sequence of that length
  // (at least one byte).
  std::string Expect(const unsigned char *p, size_t n) const {
    for (size_t k = std::min<size_t>(n, 4); k >= 1; --k) {
      const uint64_t key = Key(p, k);
      auto it = std::lower_bound(complete.begin(), complete.end(), key);
      if (it != complete.end() && *it == key)
        return Hex(cps[static_cast<size_t>(it - complete.begin())]) + "/" + std::to_string(k);
      if (std::binary_search(prefixes.begin(), prefixes.end(), key)) return k == n ? "cut" : "!" + std::to_string(k);
    }
    return "!1";
  }
};

const Oracle &TheOracle() {
  static const Oracle o;
  return o;
}

TEST(Utf8Exhaustive, EveryScalarValueWritesTheCLibrarysShortestFormAndReadsBack) {
  const Oracle &o = TheOracle();
  ASSERT_EQ(o.forms.size(), 0x110000u - 0x800u);
  Reader r;
  int failures = 0;
  for (size_t i = 0; i < o.cps.size() && failures < 10; ++i) {
    const uint32_t cp = o.cps[i];
    const Bytes &want = o.forms[i];
    unsigned char fast[4] = {}, slot[8] = {};
    const size_t n = enc::utf8::encode_char(cp, fast);
    iconv_state st{};
    const int w = enc::utf8::output_utf8_char(&st, cp, reinterpret_cast<char *>(slot), want.size());
    uint32_t inc = 0;
    EXPECT_EQ(utf8_desc.ucs4_to_inc(&inc, &cp, 4), 4);
    const bool ok = n == want.size() && memcmp(fast, want.data(), n) == 0 && enc::utf8::encoded_len(cp) == n &&
                    w == static_cast<int>(n) && st._errno == 0 && memcmp(slot, want.data(), n) == 0 && inc == cp &&
                    r.Read(want.data(), want.size()) == Hex(cp) + "/" + std::to_string(n) &&
                    Outcome(enc::utf8::decode_char(want.data(), want.size())) == Hex(cp) + "/" + std::to_string(n);
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "U+" << Hex(cp) << ": C library " << ShowBytes(want.data(), want.size()) << ", encode_char "
                    << ShowBytes(fast, n) << ", output_utf8_char " << w << " " << ShowBytes(slot, n) << ", read "
                    << r.Read(want.data(), want.size());
    }
  }
}

// Every 1- and 2-byte input and every 3-byte input with a three-byte lead,
// each as the whole input: the reader and the fast decoder give what the set
// of forms says, exactly, and the reader consumes from the exact-size buffer only.
// Compares the reader and the fast decoder with the model on whole inputs,
// reporting the first few differences.
struct ModelCheck {
  const Oracle &o = TheOracle();
  Reader r;
  int failures = 0;
  void operator()(const Bytes &in) {
    const std::string want = o.Expect(in.data(), in.size());
    const std::string got = r.Read(in.data(), in.size());
    const std::string fast = Outcome(enc::utf8::decode_char(in.data(), in.size()));
    if ((got != want || fast != want) && failures++ < 10)
      ADD_FAILURE() << ShowBytes(in.data(), in.size()) << ": want " << want << ", read " << got << ", fast " << fast;
  }
};

TEST(Utf8Exhaustive, ShortInputsFollowTheMaximalSubpartRule) {
  ModelCheck check;
  for (unsigned a = 0; a < 256; ++a) {
    check(Bytes{static_cast<unsigned char>(a)});
    for (unsigned b = 0; b < 256; ++b) check(Bytes{static_cast<unsigned char>(a), static_cast<unsigned char>(b)});
  }
  for (unsigned a = 0xE0; a <= 0xEF; ++a)
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned c = 0; c < 256; ++c)
        check(Bytes{static_cast<unsigned char>(a), static_cast<unsigned char>(b), static_cast<unsigned char>(c)});
  EXPECT_EQ(check.failures, 0);
}

// Four-byte leads with every second byte and the bytes that matter after it,
// cut after 2, 3 and 4 bytes.
TEST(Utf8Exhaustive, FourByteLeadsFollowTheMaximalSubpartRule) {
  const unsigned char tails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xF4, 0xFF};
  ModelCheck check;
  for (unsigned a = 0xF0; a <= 0xF7; ++a)
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned char c : tails)
        for (unsigned char d : tails) {
          const Bytes full = {static_cast<unsigned char>(a), static_cast<unsigned char>(b), c, d};
          for (long n = 2; n <= 4; ++n) check(Bytes(full.begin(), full.begin() + n));
        }
  EXPECT_EQ(check.failures, 0);
}

// The C library's decoder, asked about the same inputs, agrees on what the
// first character is (a character and its value, illegal, or cut) with one
// listed difference: an input that ends where no further byte could make it
// legal (E0 80, ED A0, F4 90, F0 80 80, a lone F5..FD) it calls incomplete;
// here it is illegal at once.
// The first character of an input as the C library's decoder sees it: its
// code point, "cut" or "illegal".
struct LibraryDecoder {
  iconv_t cd = iconv_open("UTF-32BE", "UTF-8");
  ~LibraryDecoder() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  std::string First(const unsigned char *b, size_t n) {
    unsigned char out[32];
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(b)), *op = reinterpret_cast<char *>(out);
    size_t il = n, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const int e = iconv(cd, &ip, &il, &op, &ol) == kErr ? errno : 0;
    if (il < n) return Hex(static_cast<uint32_t>(out[0]) << 24 | out[1] << 16 | out[2] << 8 | out[3]);
    return e == EINVAL ? "cut" : e == EILSEQ ? "illegal" : "?";
  }
};

// Compares the fast decoder with the C library's, counting the listed difference.
struct LibraryCheck {
  const Oracle &o = TheOracle();
  LibraryDecoder lib;
  int failures = 0;
  long invalid_prefixes = 0;
  void operator()(const Bytes &in) {
    const std::string theirs = lib.First(in.data(), in.size());
    const Decoded d = enc::utf8::decode_char(in.data(), in.size());
    const std::string ours = d.len > 0 ? Hex(d.cp) : d.len == 0 ? "cut" : "illegal";
    const bool listed = theirs == "cut" && ours == "illegal" && o.Expect(in.data(), in.size()) != "cut";
    invalid_prefixes += listed;
    if (!listed && theirs != ours && failures++ < 10)
      ADD_FAILURE() << ShowBytes(in.data(), in.size()) << ": C library " << theirs << ", here " << ours;
  }
};

TEST(Utf8Exhaustive, AgreesWithTheCLibrarysDecoderExceptOnInvalidPrefixesAtTheEnd) {
  LibraryCheck check;
  ASSERT_NE(check.lib.cd, reinterpret_cast<iconv_t>(-1));
  for (unsigned x = 0; x < 256; ++x) {
    check(Bytes{static_cast<unsigned char>(x)});
    for (unsigned y = 0; y < 256; ++y) check(Bytes{static_cast<unsigned char>(x), static_cast<unsigned char>(y)});
  }
  for (unsigned x = 0xE0; x <= 0xF7; ++x)
    for (unsigned y = 0; y < 256; ++y)
      for (unsigned z = 0; z < 256; ++z)
        check(Bytes{static_cast<unsigned char>(x), static_cast<unsigned char>(y), static_cast<unsigned char>(z)});
  EXPECT_EQ(check.failures, 0);
  EXPECT_GT(check.invalid_prefixes, 0) << "the listed difference no longer shows";
}

// ---- ASCII runs ----

// Every run length up to 40 bytes, stopped by every byte value at every
// position, through the SIMD and the scalar version, copying and counting.
// One run of n printable bytes with byte v at stop_at (none when stop_at is
// n), through the SIMD or the scalar version: "" when the copied and the
// counted length are right and nothing past the run is written.
std::string AsciiRunFault(bool scalar, size_t n, size_t stop_at, unsigned v, bool nul_stops) {
  Bytes in(n);
  for (size_t i = 0; i < n; ++i) in[i] = static_cast<unsigned char>(0x20 + i % 0x5F);
  if (stop_at < n) in[stop_at] = static_cast<unsigned char>(v);
  const bool stops = stop_at < n && (v >= 0x80 || (nul_stops && v == 0));
  const size_t want = stops ? stop_at : n;
  Bytes out(n + 16, 0xAA);
  const size_t got = scalar ? enc::utf8::copy_ascii(in.data(), out.data(), n, nul_stops)
                            : simd::ascii::ascii_run(in.data(), out.data(), n, nul_stops);
  const size_t counted =
      scalar ? enc::utf8::ascii_len(in.data(), n, nul_stops) : simd::ascii::ascii_run(in.data(), nullptr, n, nul_stops);
  const auto run_end = out.begin() + static_cast<long>(want);
  const bool ok = got == want && counted == want && std::equal(out.begin(), run_end, in.begin()) &&
                  std::all_of(run_end, out.end(), [](unsigned char b) { return b == 0xAA; });
  if (ok) return "";
  return std::string(scalar ? "scalar" : "simd") + " n=" + std::to_string(n) + " stop byte " + Hex(v) + " at " +
         std::to_string(stop_at) + " nul_stops=" + std::to_string(nul_stops) + ": got " + std::to_string(got) +
         " counted " + std::to_string(counted) + " want " + std::to_string(want);
}

// Every run length up to 40 bytes, stopped by every byte value at every
// position, through the SIMD and the scalar version, copying and counting.
TEST(Utf8AsciiRun, StopsAtTheFirstNonAsciiByteAndWritesOnlyTheRun) {
  int failures = 0;
  auto check = [&failures](size_t n, size_t stop_at, unsigned v) {
    for (bool nul_stops : {false, true})
      for (bool scalar : {false, true}) {
        const std::string fault = AsciiRunFault(scalar, n, stop_at, v, nul_stops);
        if (!fault.empty() && failures++ < 10) ADD_FAILURE() << fault;
      }
  };
  for (size_t n = 0; n <= 40; ++n) {
    check(n, n, 0);  // no stop byte
    for (size_t stop_at = 0; stop_at < n; ++stop_at)
      for (unsigned v = 0; v < 256; ++v) check(n, stop_at, v);
  }
  EXPECT_EQ(failures, 0);
}

// ---- the descriptor ----

std::string Text(const uint32_t *s, size_t bytes) {
  std::string t;
  for (size_t i = 0; i < bytes / 4; ++i) t += static_cast<char>(s[i]);
  return t;
}

TEST(Utf8Descriptor, SlotsAndStrings) {
  EXPECT_EQ(Text(utf8_desc.non_id_chars, utf8_desc.non_id_chars_len), "?");
  EXPECT_EQ(Text(utf8_desc.non_id_prefix, utf8_desc.non_id_prefix_len), "NI--");
  EXPECT_EQ(Text(utf8_desc.illegal_prefix, utf8_desc.illegal_prefix_len), "IL--");
  // The function slots that are filled: no wide-character form and no shift state to reset.
  const std::pair<bool, const char *> slots[] = {
      {utf8_desc.init_udata != nullptr, "init"},           {utf8_desc.save_udata != nullptr, "save"},
      {utf8_desc.restore_udata != nullptr, "restore"},     {utf8_desc.read_char != nullptr, "read"},
      {utf8_desc.read_wchar != nullptr, "read_wchar"},     {utf8_desc.output_char != nullptr, "output"},
      {utf8_desc.output_wchar != nullptr, "output_wchar"}, {utf8_desc.output_reset != nullptr, "output_reset"},
      {utf8_desc.inc_to_ucs4 != nullptr, "inc_to_ucs4"},   {utf8_desc.ucs4_to_inc != nullptr, "ucs4_to_inc"}};
  std::string filled;
  for (const auto &[set, name] : slots)
    if (set) filled += (filled.empty() ? "" : " ") + std::string(name);
  EXPECT_EQ(filled, "init save restore read output inc_to_ucs4 ucs4_to_inc");
}

TEST(Utf8Descriptor, IncToUcs4IsTheIdentity) {
  uint32_t u[2] = {0, 0};
  size_t ulen = 0;
  EXPECT_EQ(utf8_desc.inc_to_ucs4(u, &ulen, 0x4E2D), 4);
  EXPECT_EQ(u[0], 0x4E2Du);
  EXPECT_EQ(ulen, 4u);
  EXPECT_EQ(utf8_desc.inc_to_ucs4(u, &ulen, INC_NONE), -1);
}

// Hex digits are the exact ASCII values; nothing else, however its low bits look.
TEST(Utf8Descriptor, AsciiHexToIntOverEveryValueBelow0x10000AndHighOnes) {
  for (uint32_t v = 0; v < 0x10000; ++v) {
    int want = -1;
    if (v >= '0' && v <= '9') want = static_cast<int>(v - '0');
    if (v >= 'A' && v <= 'F') want = static_cast<int>(v - 'A' + 10);
    if (v >= 'a' && v <= 'f') want = static_cast<int>(v - 'a' + 10);
    ASSERT_EQ(utf8_desc.ascii_hex_to_int(v), want) << Hex(v);
  }
  for (uint32_t v : {0x10030u, 0xFF10u, 0x80000041u, INC_PRIVATE_BASE, INC_NONE})
    EXPECT_EQ(utf8_desc.ascii_hex_to_int(v), -1);
}

TEST(Utf8DeathTest, ReaderContract) {
  iconv_state st{};
  const char buf[1] = {'a'};
  uint32_t inc = 0;
  const std::string msg =
      hk::AssertMessage("../encodings/UTF-8", 42, "read_utf8_char", "st != NULL && inbuf != NULL && inbytesleft != 0");
  EXPECT_DEATH(utf8_desc.read_char(nullptr, buf, 1, &inc), msg);
  EXPECT_DEATH(utf8_desc.read_char(&st, nullptr, 1, &inc), msg);
  EXPECT_DEATH(utf8_desc.read_char(&st, buf, 0, &inc), msg);
}

TEST(Utf8DeathTest, Ucs4ToIncContract) {
  uint32_t inc = 0;
  const uint32_t cp = 0x41;
  const std::string msg =
      hk::AssertMessage("../encodings/UTF-8", 82, "ucs4_to_utf8_inc", "ucs4_len >= sizeof(unsigned)");
  EXPECT_DEATH(utf8_desc.ucs4_to_inc(&inc, &cp, 0), msg);
  EXPECT_DEATH(utf8_desc.ucs4_to_inc(&inc, &cp, 3), msg);
}

// ---- through the engine ----

// A conversion over the state's descriptors, as _generic_iconv runs it.
class Utf8Engine : public ::testing::Test {
 protected:
  iconv_state st{};
  void Open(const encoding_desc *from, const encoding_desc *to, int flags = 0) {
    st.from_enc = from;
    st.to_enc = to;
    ASSERT_EQ(_generic_iconv_open(&st), 1);
    st.flags = flags;
  }
  void TearDown() override { _generic_iconv_close(&st); }
  // One call; returns the output and sets result, err and the bytes left.
  std::string Conv(const Bytes &in, size_t room = 256) {
    std::vector<char> out(room);
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(in.data())), *op = out.data();
    size_t il = in.size(), ol = room;
    errno = 0;
    result = _generic_iconv(&st, &ip, &il, &op, &ol);
    err = result == kErr ? errno : 0;
    left = il;
    return std::string(out.data(), static_cast<size_t>(op - out.data()));
  }
  void Reset() {
    char buf[8], *op = buf;
    size_t ol = sizeof buf;
    EXPECT_EQ(_generic_iconv(&st, nullptr, nullptr, &op, &ol), 0u);
  }
  size_t result = 0, left = 0;
  int err = 0;
};

const std::string kFeff = "\xEF\xBB\xBF";

TEST_F(Utf8Engine, MarkDroppedAtTheStartAndAfterAResetOnly) {
  Open(&utf8_desc, &utf8_desc);
  EXPECT_EQ(Conv({0xEF, 0xBB, 0xBF, 'a', 0xEF, 0xBB, 0xBF}), "a" + kFeff);
  EXPECT_EQ(Conv({0xEF, 0xBB, 0xBF}), kFeff) << "a later call continues the stream";
  Reset();
  EXPECT_EQ(Conv({0xEF, 0xBB, 0xBF, 'b'}), "b");
}

TEST_F(Utf8Engine, MarkCutByTheFirstCallIsDroppedWhenItCompletes) {
  Open(&utf8_desc, &utf8_desc);
  EXPECT_EQ(Conv({0xEF, 0xBB}), "");
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(left, 2u);
  EXPECT_EQ(Conv({0xEF, 0xBB, 0xBF, 'a'}), "a");
}

// A call that fails on its first character rolls the stream back to its start.
TEST_F(Utf8Engine, FailedFirstCallLeavesTheStreamUnstarted) {
  Open(&utf8_desc, &ucs4be_desc);
  EXPECT_EQ(Conv({0x80}), "");
  EXPECT_EQ(err, EILSEQ);
  EXPECT_EQ(Conv({0xEF, 0xBB, 0xBF, 'a'}), std::string("\0\0\0a", 4));
}

// A discarded illegal first character starts the stream; a kept mark after
// it is a character.
TEST_F(Utf8Engine, DiscardedFirstCharacterStartsTheStream) {
  Open(&utf8_desc, &ucs4be_desc, ILLEGAL_DISCARD);
  EXPECT_EQ(Conv({0x80, 0xEF, 0xBB, 0xBF}), std::string("\0\0\xFE\xFF", 4));
}

// Under the restore flags each step first tries a hex string and rolls the
// reader back when it is none; the mark is still the stream's first character.
TEST_F(Utf8Engine, MarkDroppedAfterAFailedHexCandidate) {
  Open(&utf8_desc, &utf8_desc, ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX);
  EXPECT_EQ(Conv({0xEF, 0xBB, 0xBF, 'I', 'L', '-', '-', '4', '1', 0xEF, 0xBB, 0xBF}), "A" + kFeff);
}

TEST_F(Utf8Engine, HexRestoreWritesTheRawByte) {
  Open(&utf8_desc, &utf8_desc, ILLEGAL_RESTORE_HEX);
  EXPECT_EQ(Conv({'x', 'I', 'L', '-', '-', 'E', '4', 'I', 'L', '-', '-', 'b', '8', 'y'}), "x\xE4\xB8y");
}

// A hex replacement shows exactly the bytes of each illegal sequence.
TEST_F(Utf8Engine, HexReplacementShowsEachIllegalSequence) {
  struct Case {
    Bytes in;
    const char *want;
  } cases[] = {
      {{0xE4, 0xB8, 0x41}, "IL--E4IL--B8A"},
      {{0xF4, 0x90, 0x80, 0x80}, "IL--F4IL--90IL--80IL--80"},
      {{0xC0, 0x80}, "IL--C0IL--80"},
      {{0xED, 0xA0, 0x80}, "IL--EDIL--A0IL--80"},
      {{0xF0, 0x9F, 0x98, 'z'}, "IL--F0IL--9FIL--98z"},
  };
  for (const Case &c : cases) {
    Open(&utf8_desc, &utf8_desc, ILLEGAL_REPLACE_HEX);
    EXPECT_EQ(Conv(c.in), c.want) << ShowBytes(c.in.data(), c.in.size());
    EXPECT_EQ(result, 0u);
    _generic_iconv_close(&st);
    st = iconv_state{};
  }
}

TEST_F(Utf8Engine, CharacterCutAtTheEndIsIncomplete) {
  Open(&utf8_desc, &utf8_desc, ILLEGAL_DISCARD);
  EXPECT_EQ(Conv({'a', 0xE4, 0xB8}), "a");
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(left, 2u);
}

// UCS-4BE values above U+10FFFF are characters UTF-8 lacks: non-identical,
// never written.
TEST_F(Utf8Engine, ValuesAboveTheLastCodePointAreNonIdentical) {
  Open(&ucs4be_desc, &utf8_desc);
  EXPECT_EQ(Conv({0, 0, 0, 'a', 0, 0x11, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0x10, 0xFF, 0xFF}), "a??\xF4\x8F\xBF\xBF");
  EXPECT_EQ(result, 8u);
  st.flags = NON_ID_REPLACE_HEX;
  EXPECT_EQ(Conv({0, 0x11, 0, 0}), "NI--00NI--11NI--00NI--00");
}

TEST_F(Utf8Engine, OutputTooSmallIsE2bigAndTheCharacterStays) {
  Open(&ucs4be_desc, &utf8_desc);
  EXPECT_EQ(Conv({0, 0, 0, 'a', 0, 0, 0x4E, 0x2D}, 3), "a");
  EXPECT_EQ(err, E2BIG);
  EXPECT_EQ(left, 4u);
}

}  // namespace
