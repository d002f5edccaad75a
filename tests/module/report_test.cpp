// The module's report of what became of each character, read through the
// private control requests: on every pair and build, under every policy, with
// the input cut at every byte, against a model of each character's fate.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "generic_iconv/report.h"
#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

// One piece of a test text and what the model says it is.
enum class Kind {
  Plain,    // characters the output has
  Lacking,  // one character the output lacks
  Illegal,  // one sequence the reader rejects whole
  Hex,      // an IL--/NI-- string: six plain characters, or one byte restored
};
struct Item {
  Kind kind;
  std::string bytes;
  size_t chars = 0;  // characters read (Plain, Hex)
  uint32_t cp = 0;   // Lacking
};

Item Chars(Enc e, const std::vector<uint32_t> &cps) { return {Kind::Plain, Encode(e, cps), cps.size()}; }
Item Lacks(Enc e, uint32_t cp) { return {Kind::Lacking, Encode(e, {cp}), 1, cp}; }
Item Bad(std::string bytes) { return {Kind::Illegal, std::move(bytes)}; }
Item HexText(Enc e, const char *six) {
  std::vector<uint32_t> cps(six, six + 6);
  return {Kind::Hex, e == Enc::Big5 ? std::string(six) : Encode(e, cps), 6};
}

// The fixture library answers U+0E01 ("k") and declines U+00A0.
constexpr uint32_t kAnswered = 0x0E01, kDeclined = 0x00A0;
constexpr uint32_t kE = 0x00CA, kMacron = 0x0304, kYi = 0x4E00;

// Texts for the pair: every kind of character, composites held across cuts,
// illegal sequences before ASCII and after a held letter.
std::vector<std::vector<Item>> TextsFor(const std::string &pair) {
  const Enc e = FromEnc(pair);
  if (Decodes(pair)) {
    // Big5: 88 62 is one composite code; 80 is no lead; 81 40 a code without
    // a character whose ASCII trail is read again, 81 A1 one whose trail goes
    // with it; A4 before a line feed a lead without its trail.
    return {{Chars(e, {'a', 'b'}),
             {Kind::Plain, H("A4 40"), 1},
             Bad(H("80")),
             {Kind::Plain, H("88 62"), 1},
             Chars(e, {'c'}),
             Bad(H("81")),
             Chars(e, {'@'}),
             Bad(H("81 A1")),
             Chars(e, {'d'}),
             Bad(H("A4")),
             Chars(e, {'\n', 'e'}),
             HexText(e, "IL--41"),
             Bad(H("80")),
             {Kind::Plain, H("A4 40"), 1}}};
  }
  const std::string bad1 = e == Enc::Utf8 ? H("FF") : H("00 00 DF FF");
  const std::string bad2 = e == Enc::Utf8 ? H("E4 B8") : H("00 00 D8 00");
  return {{Chars(e, {'a', 'b'}), Chars(e, {kYi}), Lacks(e, kAnswered), Chars(e, {'c'}), Chars(e, {kE, kMacron}),
           Bad(bad1), Chars(e, {'d'}), Lacks(e, kDeclined), Chars(e, {kE}), Bad(bad2), Chars(e, {'e'}),
           HexText(e, "NI--42"), Lacks(e, kAnswered), Chars(e, {kE}), Lacks(e, kDeclined), Chars(e, {kYi})},
          // The first illegal sequence right after a held letter.
          {Chars(e, {'a'}), Chars(e, {kE}), Bad(bad1), Chars(e, {'b'}), Lacks(e, kDeclined), Chars(e, {kE})}};
}

// A policy and what it does to each kind.
struct Policy {
  const char *name;
  int flags;
  bool translit_lib;  // the fixture library, else a missing one
  bool stops;         // illegal input ends the conversion
  report::Fate illegal;
  bool restores;  // hex strings come back as bytes
  report::Fate answered, declined;
};
using F = report::Fate;
const Policy kPolicies[] = {
    {"error", 0, false, true, F::replaced, false, F::replaced, F::replaced},
    {"discard", ILLEGAL_DISCARD | NON_ID_DISCARD, false, false, F::discarded, false, F::discarded, F::discarded},
    {"replace", ILLEGAL_REPLACE_CHARS, false, false, F::replaced, false, F::replaced, F::replaced},
    {"hex", ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX, false, false, F::hex, false, F::hex, F::hex},
    {"transliterate", NON_ID_TRANSLITERATE | ILLEGAL_REPLACE_CHARS, true, false, F::replaced, false, F::transliterated,
     F::replaced},
    {"transliterate without library", NON_ID_TRANSLITERATE | ILLEGAL_DISCARD, false, false, F::discarded, false,
     F::replaced, F::replaced},
    {"restore hex", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX | ILLEGAL_REPLACE_HEX, false, false, F::hex, true,
     F::replaced, F::replaced},
};

uint64_t &Slot(icv_report &r, bool lacking, F f) {
  if (lacking) {
    uint64_t *by[] = {&r.lacking_replaced, &r.lacking_transliterated, &r.lacking_discarded, &r.lacking_hex};
    return *by[static_cast<int>(f)];
  }
  uint64_t *by[] = {&r.illegal_replaced, &r.illegal_replaced, &r.illegal_discarded, &r.illegal_hex};
  return *by[static_cast<int>(f)];
}

class Report : public ModuleTest {
 protected:
  icv_report Read(void *cd, int which) const {
    icv_report r{};
    r.size = sizeof r;
    EXPECT_EQ(m().iconvctl(cd, which, &r), 0);
    EXPECT_EQ(r.complete, 1u);
    EXPECT_EQ(r.version, unsigned{ICV_REPORT_VERSION});
    return r;
  }
  bool CanTransliterate() const { return m().set_translit_path != nullptr; }
  void PointLibrary(const Policy &p) const {
    if (m().set_translit_path != nullptr)
      m().set_translit_path(p.translit_lib ? HK_TRANSLIT_FIXTURE_PATH : "/nonexistent/hk-test/glyphfold.so.1");
  }

  // Converts the whole text in one call and flushes: the output, or as much
  // as comes before the call stops.
  std::string Whole(const std::string &in, int flags) const {
    void *cd = m().open_attr(flags, nullptr);
    std::string out(in.size() * 24 + 64, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    if (m().iconv(cd, &ip, &il, &op, &ol) != kErr) m().iconv(cd, nullptr, nullptr, &op, &ol);
    out.resize(out.size() - ol);
    m().close(cd);
    return out;
  }

  // The model's stream report of the items under the policy.
  icv_report Model(const std::vector<Item> &items, const Policy &p) const {
    icv_report r{};
    std::string before;
    for (const Item &it : items) {
      const uint64_t at = before.size();
      // What is discarded or stops the call goes before a letter still held
      // for a composite, which goes out after it.
      std::string out_before = before;
      if (it.kind == Kind::Illegal && (p.stops || p.illegal == F::discarded) && &it != &items.front() &&
          (&it - 1)->bytes == Encode(FromEnc(GetParam().pair), {kE}))
        out_before.resize(before.size() - (&it - 1)->bytes.size());
      const uint64_t out_at = Whole(out_before, p.flags).size();
      if (it.kind == Kind::Illegal && p.stops) {
        r.stop_errno = EILSEQ;
        report::fill(&r.stop, at, out_at, ICV_NO_CODE_POINT, it.bytes.data(), it.bytes.size());
        break;
      }
      if (it.kind == Kind::Lacking) {
        if (r.lacking++ == 0) report::fill(&r.first_lacking, at, out_at, it.cp, it.bytes.data(), it.bytes.size());
        Slot(r, true, it.cp == kAnswered ? p.answered : p.declined)++;
        r.nonid_bytes += it.bytes.size();
      }
      if (it.kind == Kind::Illegal) {
        if (r.illegal++ == 0)
          report::fill(&r.first_illegal, at, out_at, ICV_NO_CODE_POINT, it.bytes.data(), it.bytes.size());
        Slot(r, false, p.illegal)++;
      }
      r.chars += it.chars;
      before += it.bytes;
    }
    r.in_bytes = before.size();
    return r;
  }

  // Drives the text through one conversion in calls of at most `chunk` new
  // bytes (what a call leaves is offered again) and `room` bytes of output,
  // then flushes. Checks every call's report against the stream's and
  // returns the stream's, read after the flush.
  icv_report Drive(const std::string &text, const Policy &p, size_t cut, size_t room, std::string *out) const {
    void *cd = m().open_attr(p.flags, nullptr);
    EXPECT_NE(cd, kFailed);
    icv_report sum{};
    bool seen_lacking = false, seen_illegal = false;
    icv_spot first_lacking{}, first_illegal{};
    std::string buf;
    size_t fed = 0;
    auto call = [&](char **ip, size_t *il) {
      const size_t in_base = sum.in_bytes;
      const size_t out_base = out->size();
      std::string o(room, '\0');
      char *op = o.data();
      size_t ol = room;
      const size_t r = m().iconv(cd, ip, il, &op, &ol);
      const int err = r == kErr ? errno : 0;
      out->append(o.data(), room - ol);
      const icv_report c = Read(cd, ICV_CTL_REPORT_CALL);
      EXPECT_EQ(c.stop_errno, err);
      EXPECT_EQ(c.out_bytes, room - ol);
      if (ip != nullptr && err == 0) {
        EXPECT_EQ(c.nonid_bytes, r);
      }
      if (c.lacking != 0 && !seen_lacking) {
        seen_lacking = true;
        first_lacking = c.first_lacking;
        first_lacking.in_offset += in_base;
        first_lacking.out_offset += out_base;
      }
      if (c.illegal != 0 && !seen_illegal) {
        seen_illegal = true;
        first_illegal = c.first_illegal;
        first_illegal.in_offset += in_base;
        first_illegal.out_offset += out_base;
      }
      sum.in_bytes += c.in_bytes;
      sum.chars += c.chars;
      sum.lacking += c.lacking;
      sum.illegal += c.illegal;
      return err;
    };
    int err = 0;
    for (;;) {
      const size_t take = std::min(cut, text.size() - fed);
      buf += text.substr(fed, take);
      fed += take;
      char *ip = buf.data();
      size_t il = buf.size();
      const size_t out_before = out->size();
      err = call(&ip, &il);
      if (err == E2BIG && il == buf.size() && out->size() == out_before) {
        ADD_FAILURE() << "no progress";
        break;
      }
      buf.erase(0, buf.size() - il);
      if (err == EILSEQ || (fed == text.size() && (buf.empty() || err == EINVAL))) break;
    }
    if (err != EILSEQ) {
      for (int i = 0; i < 4 && call(nullptr, nullptr) == E2BIG; ++i) {
      }
    }
    const icv_report s = Read(cd, ICV_CTL_REPORT_STREAM);
    EXPECT_EQ(s.in_bytes, sum.in_bytes);
    EXPECT_EQ(s.out_bytes, out->size());
    EXPECT_EQ(s.chars, sum.chars);
    EXPECT_EQ(s.lacking, sum.lacking);
    EXPECT_EQ(s.illegal, sum.illegal);
    if (seen_lacking) ExpectSpot(s.first_lacking, first_lacking, "the calls' first lacking");
    if (seen_illegal) ExpectSpot(s.first_illegal, first_illegal, "the calls' first illegal");
    m().close(cd);
    return s;
  }

  void CheckText(const std::vector<Item> &items, const std::string &text) const;

  static void ExpectSpot(const icv_spot &got, const icv_spot &want, const char *what) {
    EXPECT_EQ(got.in_offset, want.in_offset) << what;
    EXPECT_EQ(got.out_offset, want.out_offset) << what;
    EXPECT_EQ(got.code_point, want.code_point) << what;
    EXPECT_EQ(got.len, want.len) << what;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(got.bytes), sizeof got.bytes),
              std::string(reinterpret_cast<const char *>(want.bytes), sizeof want.bytes))
        << what;
  }

  static void ExpectReport(const icv_report &got, const icv_report &want) {
    EXPECT_EQ(got.in_bytes, want.in_bytes);
    EXPECT_EQ(got.chars, want.chars);
    EXPECT_EQ(got.nonid_bytes, want.nonid_bytes);
    EXPECT_EQ(got.lacking, want.lacking);
    EXPECT_EQ(got.lacking_replaced, want.lacking_replaced);
    EXPECT_EQ(got.lacking_transliterated, want.lacking_transliterated);
    EXPECT_EQ(got.lacking_discarded, want.lacking_discarded);
    EXPECT_EQ(got.lacking_hex, want.lacking_hex);
    EXPECT_EQ(got.illegal, want.illegal);
    EXPECT_EQ(got.illegal_replaced, want.illegal_replaced);
    EXPECT_EQ(got.illegal_discarded, want.illegal_discarded);
    EXPECT_EQ(got.illegal_hex, want.illegal_hex);
    EXPECT_EQ(got.stop_errno == EILSEQ, want.stop_errno == EILSEQ);
    if (want.lacking != 0) ExpectSpot(got.first_lacking, want.first_lacking, "first lacking");
    if (want.illegal != 0) ExpectSpot(got.first_illegal, want.first_illegal, "first illegal");
    if (want.stop_errno == EILSEQ) ExpectSpot(got.stop, want.stop, "stop");
  }
};

// Each policy, the text whole and cut at every byte, one byte per call, and
// with output room for a few characters at a time (the longest, a hex string
// of two bytes as UCS-4BE, takes 48).
TEST_P(Report, EveryCharacterAsTheModelSays) {
  for (const std::vector<Item> &items : TextsFor(GetParam().pair)) {
    std::string text;
    for (const Item &it : items) text += it.bytes;
    SCOPED_TRACE(Show(text));
    CheckText(items, text);
    if (::testing::Test::HasFailure()) break;
  }
  if (m().set_translit_path != nullptr) m().set_translit_path(nullptr);
}

void Report::CheckText(const std::vector<Item> &items, const std::string &text) const {
  for (const Policy &p : kPolicies) {
    // The production build looks for the installed library alone.
    if ((p.flags & NON_ID_TRANSLITERATE) && !CanTransliterate()) continue;
    SCOPED_TRACE(p.name);
    PointLibrary(p);
    const icv_report want = Model(items, p);
    const std::string whole = Whole(text, p.flags);
    struct Way {
      size_t cut, room;
    };
    std::vector<Way> ways = {{text.size(), whole.size() + 64}, {1, whole.size() + 64}, {text.size(), 50}};
    for (size_t k = 1; k < text.size(); ++k) ways.push_back({k, whole.size() + 64});
    for (const Way &w : ways) {
      SCOPED_TRACE("cut " + std::to_string(w.cut) + " room " + std::to_string(w.room));
      std::string out;
      const icv_report got = Drive(text, p, w.cut, w.room, &out);
      ExpectReport(got, want);
      EXPECT_EQ(Show(out), Show(whole));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The pairs that write Big5-HKSCS-2008, which meet characters it lacks and
// hold letters for composites.
class EncoderReport : public Report {};

// Under ICV_NON_ID_STOP a character without a code stops the call before
// it, as illegal input does: nothing of it or after it is consumed, counted
// or written, and the report's stop names it with its code point. However
// the input is cut into two calls, the stop is at the same place.
TEST_P(EncoderReport, NonIdStopEndsTheCallBeforeTheCharacter) {
  const Enc e = FromEnc(GetParam().pair);
  struct Case {
    const char *name;
    std::string before;  // consumed and written before the stop
    std::string written;
    size_t chars;
  } cases[] = {
      {"after plain characters", Encode(e, {'a', kYi}), "a" + H("A4 40"), 2},
      // A character without a code ends a held letter's wait: the letter goes out first.
      {"after a held letter", Encode(e, {'a', kE}), "a" + H("88 66"), 2},
      {"first", "", "", 0},
  };
  const std::string lacking = Encode(e, {kDeclined}), after = Encode(e, {'b', kE, kMacron});
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string text = k.before + lacking + after;
    for (size_t cut = 0; cut <= k.before.size() + lacking.size(); ++cut) {
      SCOPED_TRACE("cut " + std::to_string(cut));
      void *cd = m().open_attr(ICV_NON_ID_STOP, nullptr);
      ASSERT_NE(cd, kFailed);
      std::string out(256, '\0'), buf = text.substr(0, cut);
      char *op = out.data();
      size_t ol = out.size(), consumed = 0;
      size_t r = 0;
      for (int call = 0; call < 2; ++call) {
        char *ip = buf.data();
        size_t il = buf.size();
        r = m().iconv(cd, &ip, &il, &op, &ol);
        consumed += buf.size() - il;
        buf = buf.substr(buf.size() - il) + (call == 0 ? text.substr(cut) : "");
      }
      EXPECT_EQ(r, kErr);
      EXPECT_EQ(errno, EILSEQ);
      EXPECT_EQ(consumed, k.before.size());
      out.resize(out.size() - ol);
      EXPECT_EQ(Show(out), Show(k.written));
      const icv_report c = Read(cd, ICV_CTL_REPORT_CALL);
      EXPECT_EQ(c.stop_errno, EILSEQ);
      EXPECT_EQ(c.lacking, 0u);
      EXPECT_EQ(c.nonid_bytes, 0u);
      const icv_report s = Read(cd, ICV_CTL_REPORT_STREAM);
      EXPECT_EQ(s.chars, k.chars);
      EXPECT_EQ(s.lacking, 0u);
      icv_spot want{};
      report::fill(&want, k.before.size(), k.written.size(), kDeclined, lacking.data(), lacking.size());
      ExpectSpot(s.stop, want, "stop");
      m().close(cd);
    }
  }
  // A NON_ID_* flag beside it wins; without it the replacement goes out as before.
  for (int flags : {ICV_NON_ID_STOP | NON_ID_DISCARD, ICV_NON_ID_STOP | NON_ID_REPLACE_HEX, 0}) {
    SCOPED_TRACE(flags);
    void *cd = m().open_attr(flags, nullptr);
    std::string in = Encode(e, {'a'}) + lacking + Encode(e, {'b'}), out(64, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_EQ(m().iconv(cd, &ip, &il, &op, &ol), lacking.size());
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(Read(cd, ICV_CTL_REPORT_CALL).lacking, 1u);
    m().close(cd);
  }
}

// A held letter and what is dropped after it: illegal input is no character,
// so the letter still joins the mark after it and goes out after the drop
// (out_offset before the letter); a character without a code is one, and the
// mark after it is its own, so the letter goes out first, alone, and the
// dropped character's out_offset comes after it.
TEST_P(EncoderReport, HeldLetterAcrossWhatIsDropped) {
  const Enc e = FromEnc(GetParam().pair);
  const std::string bad = e == Enc::Utf8 ? H("FF") : H("00 00 DF FF");
  struct Case {
    const char *name;
    std::string in;
    int flags;
    std::string out;
    bool lacking;    // what the first dropped thing is
    uint64_t count;  // of its kind
    uint64_t out_offset;
  } cases[] = {
      {"illegal dropped, then a mark", Encode(e, {'a', kE}) + bad + Encode(e, {kMacron, 'x'}), ILLEGAL_DISCARD,
       "a" + H("88 62") + "x", false, 1, 1},
      {"illegal dropped, then no mark", Encode(e, {'a', kE}) + bad + Encode(e, {'x'}), ILLEGAL_DISCARD,
       "a" + H("88 66") + "x", false, 1, 1},
      {"lacking dropped, then a mark (its own, dropped too)", Encode(e, {'a', kE, kDeclined, kMacron, 'x'}),
       NON_ID_DISCARD, "a" + H("88 66") + "x", true, 2, 3},
      {"lacking dropped, then no mark", Encode(e, {'a', kE, kDeclined, 'x'}), NON_ID_DISCARD, "a" + H("88 66") + "x",
       true, 1, 3},
      {"lacking replaced, then a mark", Encode(e, {'a', kE, kDeclined, kMacron}), 0, "a" + H("88 66") + "??", true, 2,
       3},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    for (size_t cut = 1; cut <= k.in.size(); ++cut) {
      SCOPED_TRACE("cut " + std::to_string(cut));
      std::string out;
      const icv_report s =
          Drive(k.in, {k.name, k.flags, false, false, F::discarded, false, F::discarded, F::discarded}, cut, 64, &out);
      EXPECT_EQ(Show(out), Show(k.out));
      const icv_spot &first = k.lacking ? s.first_lacking : s.first_illegal;
      EXPECT_EQ(k.lacking ? s.lacking : s.illegal, k.count);
      EXPECT_EQ(first.out_offset, k.out_offset);
      EXPECT_EQ(first.in_offset, Encode(e, {'a', kE}).size());
    }
  }
}

// A stream's report outlives its final flush; the next call with input
// starts a new one, and the call's report is the last call's alone.
TEST_P(Report, StreamEndsAtResetAndRestartsWithInput) {
  const Enc e = FromEnc(GetParam().pair);
  const std::string bad = Decodes(GetParam().pair) ? H("80") : e == Enc::Utf8 ? H("FF") : H("00 00 DF FF");
  const std::string text = Encode(e, {'a', 'b'}) + bad + Encode(e, {'c'});
  void *cd = m().open_attr(ILLEGAL_REPLACE_CHARS, nullptr);
  ASSERT_NE(cd, kFailed);
  std::string out(256, '\0');
  for (int round = 0; round < 2; ++round) {
    char *ip = const_cast<char *>(text.data()), *op = out.data();
    size_t il = text.size(), ol = out.size();
    ASSERT_NE(m().iconv(cd, &ip, &il, &op, &ol), kErr);
    ASSERT_NE(m().iconv(cd, nullptr, nullptr, &op, &ol), kErr);
    const icv_report flush = Read(cd, ICV_CTL_REPORT_CALL);
    EXPECT_EQ(flush.in_bytes, 0u);
    EXPECT_EQ(flush.chars, 0u);
    const icv_report s = Read(cd, ICV_CTL_REPORT_STREAM);
    EXPECT_EQ(s.in_bytes, text.size()) << "round " << round;
    EXPECT_EQ(s.chars, 3u);
    EXPECT_EQ(s.illegal, 1u);
    EXPECT_EQ(s.first_illegal.in_offset, 2u * (e == Enc::Ucs4be ? 4 : 1));
  }
  // A pure reset ends the stream too.
  m().iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char *ip = const_cast<char *>(text.data()), *op = out.data();
  size_t il = 1, ol = out.size();
  m().iconv(cd, &ip, &il, &op, &ol);
  EXPECT_EQ(Read(cd, ICV_CTL_REPORT_STREAM).illegal, 0u);
  m().close(cd);
}

// The private requests answer only their own codes; a record smaller than
// version 1's is refused and left alone, a version 1 record (a caller built
// before the profiles' counts) gets exactly that part.
TEST_P(Report, PrivateRequestsAndRecordSizes) {
  void *cd = m().open();
  ASSERT_NE(cd, kFailed);
  int v = 0;
  for (int code : {ICV_CTL_REPORT_CALL - 1, ICV_CTL_GET_PROFILE + 1, 8, -1}) {
    errno = 0;
    EXPECT_EQ(m().iconvctl(cd, code, &v), -1) << code;
    EXPECT_EQ(errno, ENOTSUP) << code;
  }
  icv_report small{};
  small.size = ICV_REPORT_V1_SIZE - 1;
  errno = 0;
  EXPECT_EQ(m().iconvctl(cd, ICV_CTL_REPORT_CALL, &small), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(small.version, 0u);
  for (uint32_t size : {uint32_t(ICV_REPORT_V1_SIZE), uint32_t(sizeof(icv_report) - 1)}) {
    icv_report v1{};
    v1.size = size;
    v1.web = 7;  // past version 1's part: the caller's, left alone
    EXPECT_EQ(m().iconvctl(cd, ICV_CTL_REPORT_STREAM, &v1), 0) << size;
    EXPECT_EQ(v1.size, ICV_REPORT_V1_SIZE) << size;
    EXPECT_EQ(v1.version, 1u) << size;
    EXPECT_EQ(v1.complete, 1u) << size;
    EXPECT_EQ(v1.web, 7u) << size;
  }
  struct Larger {
    icv_report r;
    uint64_t later;
  } larger{};
  larger.r.size = sizeof larger;
  larger.later = 7;
  EXPECT_EQ(m().iconvctl(cd, ICV_CTL_REPORT_STREAM, &larger), 0);
  EXPECT_EQ(larger.r.size, sizeof(icv_report));
  EXPECT_EQ(larger.later, 7u);
  m().close(cd);
}

// The control entry point's contract holds for the private requests too.
TEST_P(Report, NullArgumentsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string msg =
      AssertMessage("../generic_iconv/iconv_common_impl", 80, "_icv_iconvctl", "cd != NULL && arg != NULL");
  void *cd = m().open();
  ASSERT_NE(cd, kFailed);
  icv_report r{};
  r.size = sizeof r;
  for (int code : {ICV_CTL_REPORT_CALL, ICV_CTL_REPORT_STREAM, ICV_CTL_DESCRIBE}) {
    EXPECT_DEATH(m().iconvctl(cd, code, nullptr), msg);
    EXPECT_DEATH(m().iconvctl(nullptr, code, &r), msg);
  }
  m().close(cd);
}

// What the conversion is: the pair's names and units, and the library as the
// module found it at open.
TEST_P(Report, DescribesThePairAndTheLibrary) {
  const std::string pair = GetParam().pair;
  const std::string from = pair.substr(0, pair.find('@')), to = pair.substr(pair.find('@') + 1);
  struct Lib {
    const char *path;
    int status;
  };
  std::vector<Lib> libs = {{nullptr, 0}};
  if (m().set_translit_path != nullptr)
    libs = {{HK_TRANSLIT_FIXTURE_PATH, ICV_TRANSLIT_LOADED},
            {"/nonexistent/hk-test/glyphfold.so.1", ICV_TRANSLIT_MISSING},
            {HK_TRANSLIT_NOSYM_PATH, ICV_TRANSLIT_UNUSABLE}};
  for (const Lib &lib : libs) {
    if (lib.path != nullptr) m().set_translit_path(lib.path);
    void *cd = m().open();
    ASSERT_NE(cd, kFailed);
    icv_description d{};
    d.size = sizeof d;
    ASSERT_EQ(m().iconvctl(cd, ICV_CTL_DESCRIBE, &d), 0);
    EXPECT_EQ(d.complete, 1u);
    EXPECT_STREQ(d.from, from.c_str());
    EXPECT_STREQ(d.to, to.c_str());
    EXPECT_EQ(d.from_unit, from == "UCS-4BE" ? 4u : 1u);
    EXPECT_EQ(d.to_unit, to == "UCS-4BE" ? 4u : 1u);
    EXPECT_EQ(d.encodes, Decodes(pair) ? 0u : 1u);
    ASSERT_NE(d.translit_path, nullptr);
    ASSERT_NE(d.translit_error, nullptr);
    if (lib.path != nullptr) {
      EXPECT_STREQ(d.translit_path, lib.path);
      EXPECT_EQ(d.translit, lib.status);
      EXPECT_EQ(std::string(d.translit_error).empty(), lib.status != ICV_TRANSLIT_UNUSABLE) << d.translit_error;
    } else {
      EXPECT_NE(d.translit, ICV_TRANSLIT_UNKNOWN);
    }
    m().close(cd);
  }
  if (m().set_translit_path != nullptr) m().set_translit_path(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Builds, Report,
                         ::testing::ValuesIn(AllPairTargets({Build::Production, Build::Fast, Build::Generic})),
                         TargetName);

std::vector<Target> EncoderBuilds() {
  std::vector<Target> v;
  for (const Target &t : AllPairTargets({Build::Production, Build::Fast, Build::Generic}))
    if (!Decodes(t.pair)) v.push_back(t);
  return v;
}
INSTANTIATE_TEST_SUITE_P(Builds, EncoderReport, ::testing::ValuesIn(EncoderBuilds()), TargetName);

}  // namespace
}  // namespace hk
