// Allocation: conversion calls allocate nothing, and every allocation an open
// makes can fail, giving ENOMEM and leaving nothing behind. The program's
// allocator entry points are the interposer's (tests/support/alloc.h); the
// module, loaded with dlopen, binds its calls to them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "generic_iconv/report.h"
#include "support/alloc.h"
#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

using hk_alloc::Watch;

class Alloc : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // The test builds take the transliteration library from the test's path.
    // The first open looks the library up once for the process; later opens
    // allocate only their own state, so that lookup is done before watching.
    static std::set<const Module *> pointed;
    if (pointed.insert(&m()).second && m().set_translit_path != nullptr)
      m().set_translit_path(HK_TRANSLIT_FIXTURE_PATH);
    void *cd = m().open_attr(0, nullptr);
    ASSERT_NE(cd, kFailed);
    m().close(cd);
  }
  // How many allocations an open makes, all freed again by the close.
  int OpenAllocations() {
    int allocs, frees, live_open, live_closed;
    {
      Watch w;
      void *cd = m().open();
      allocs = w.allocs();
      live_open = w.live();
      if (cd != kFailed) m().close(cd);
      live_closed = w.live();
      frees = w.frees();
    }
    // Without this the zero counts below would prove nothing.
    EXPECT_GE(allocs, 1);
    EXPECT_EQ(frees, allocs);
    EXPECT_EQ(live_open, allocs);
    EXPECT_EQ(live_closed, 0) << "close frees what open allocated";
    return allocs;
  }
};

std::vector<unsigned char> ucs4be(const std::vector<uint32_t> &cps, size_t tail = 0) {
  std::vector<unsigned char> b;
  for (uint32_t cp : cps)
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(cp >> s));
  b.insert(b.end(), tail, 0);
  return b;
}

// ---- opening ----

// The state, and the data of the Unicode side (UCS-4 or UTF-8) of every pair.
TEST_P(Alloc, OpenAllocatesTheStateAndTheSideData) { EXPECT_EQ(OpenAllocations(), 2); }

// Every allocation an open makes is made to fail in turn: each failure gives
// the all-ones handle with ENOMEM and leaves no block behind, and nothing more
// is tried after it.
TEST_P(Alloc, EachFailingAllocationOfOpenGivesEnomemAndNoLeak) {
  const int n = OpenAllocations();
  ASSERT_GT(n, 0);
  const struct {
    const char *name;
    bool attr;
    int flags;
  } opens[] = {
      {"_icv_open", false, 0},
      {"_icv_open_attr", true, 0x4000},
      {"_icv_open_attr, transliterating", true, NON_ID_TRANSLITERATE},
  };
  int injected = 0;
  for (const auto &o : opens) {
    SCOPED_TRACE(o.name);
    int failures = 0;
    for (int k = 1; k < 50; ++k) {
      SCOPED_TRACE(testing::Message() << "allocation " << k);
      void *cd;
      int e, live, allocs;
      {
        Watch w(k);
        errno = 0;
        cd = o.attr ? m().open_attr(o.flags, nullptr) : m().open();
        e = errno;
        live = w.live();
        allocs = w.allocs();
      }
      if (cd != kFailed) {
        ASSERT_NE(cd, nullptr);
        m().close(cd);
        EXPECT_EQ(hk_alloc::live(), 0) << "close leaves blocks";
        break;
      }
      ++failures;
      ++injected;
      EXPECT_EQ(e, ENOMEM);
      EXPECT_EQ(live, 0) << "what was allocated before the failure is freed";
      EXPECT_EQ(allocs, k) << "nothing more is tried after the failure";
    }
    // The record and the Unicode side's private data are both allocated.
    EXPECT_GE(failures, 2);
    EXPECT_EQ(failures, n) << "every allocation of the open was failed once";
  }
  RecordProperty("allocation_failures_injected", injected);
}

// The one-shot call opens a conversion of its own: when that fails it reports
// ENOMEM and touches neither the counts nor the output.
TEST_P(Alloc, IconvstrFailsWithEnomemAndTouchesNothing) {
  const int n = OpenAllocations();
  // As code points and as Big5: the input is the one the pair reads.
  const struct {
    const char *name;
    std::vector<uint32_t> cps;
    std::string big5;
  } texts[] = {
      {"held letter at the end", {'A', 0xEA}, "A" + H("88 A7")},
      {"composite and a two-byte character", {0x41, 0xCA, 0x304, 0x4E00}, "A" + H("88 62 A4 40")},
  };
  const std::string pair = GetParam().pair;
  for (const auto &k : texts) {
    const struct {
      const char *name;
      std::string in, out;
    } t = {k.name, Decodes(pair) ? k.big5 : Encode(FromEnc(pair), k.cps),
           Decodes(pair) ? Encode(ToEnc(pair), k.cps) : k.big5};
    SCOPED_TRACE(t.name);
    int failures = 0;
    for (int k = 1; k < 50; ++k) {
      SCOPED_TRACE(k);
      std::string in = t.in;
      char out[24];
      std::memset(out, 0x5A, sizeof out);
      size_t il = in.size(), ol = sizeof out;
      size_t r;
      int e, live, allocs;
      {
        Watch w(k);
        errno = 0;
        r = m().iconvstr(in.data(), &il, out, &ol, 0);
        e = errno;
        live = w.live();
        allocs = w.allocs();
      }
      EXPECT_EQ(live, 0);
      if (r != kErr) {
        EXPECT_EQ(r, 0u);
        EXPECT_EQ(il, 0u);
        EXPECT_EQ(Show(std::string(out, sizeof out - ol)), Show(t.out));
        EXPECT_EQ(allocs, n) << "the one-shot call allocates what an open does";
        break;
      }
      ++failures;
      EXPECT_EQ(e, ENOMEM);
      EXPECT_EQ(il, in.size());
      EXPECT_EQ(ol, sizeof out);
      EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\x5A'));
    }
    EXPECT_GE(failures, 2);
    EXPECT_EQ(failures, n);
  }
}

// ---- converting ----

struct Step {
  enum Kind { Convert, Flush, Reset } kind;
  std::vector<uint32_t> cps;  // input of a Convert
  size_t room;                // output bytes offered
  size_t want;                // result
  int want_errno = 0;         // when the result is kErr
  size_t tail = 0;            // bytes of an incomplete last character
};

struct Case {
  const char *name;
  int flags;
  std::vector<Step> calls;
};

Step conv(std::vector<uint32_t> cps, size_t want = 0, size_t room = 256, int e = 0, size_t tail = 0) {
  return {Step::Convert, std::move(cps), room, want, e, tail};
}
Step flush(size_t room, size_t want = 0, int e = 0) { return {Step::Flush, {}, room, want, e}; }
Step reset() { return {Step::Reset, {}, 0, 0, 0}; }

const std::vector<uint32_t> ILLEGALS = {0xD800, 'B', 0xFFFE, 0x80000000, 'C'};

const std::vector<Case> &cases() {
  static const std::vector<Case> c = {
      {"plain", 0, {conv({'H', 'i', ' ', 0x4E00, 0x3000, 0x20021, 0xFFFD, 0x2550, 0xFF01, 0x1EBE})}},
      {"bom_and_nul", 0, {conv({0xFEFF, 0, 'a', 0xFEFF})}},
      {"composites", 0, {conv({0xCA, 0x304, 0xEA, 0x30C, 0xCA, 'A', 0x304, 0x30C, 0xCA, 0x30C}, 8)}},
      {"composite_held_then_flushed",
       0,
       {conv({'A', 0xEA}), conv({0x304}), conv({0xCA}), flush(1, kErr, E2BIG), flush(16), conv({0xEA}), reset()}},
      {"composite_held_then_broken", 0, {conv({0xCA}), conv({'B', 0xEA}), conv({0x20AC}, 4), flush(16)}},
      {"composite_output_full",
       0,
       {conv({'x', 0xCA, 0x304}, kErr, 2, E2BIG), conv({0xCA}), conv({0x30C}, kErr, 1, E2BIG)}},
      {"non_identical_default", 0, {conv({0x20AC, 0x4E00, 0x1F600, 0x0E01}, 12)}},
      {"non_identical_discard", NON_ID_DISCARD, {conv({0x0E01, 'a', 0x20AC}, 8)}},
      {"non_identical_hex", NON_ID_REPLACE_HEX, {conv({0x0E01, 'a'}, 4), conv({0x0E01}, kErr, 10, E2BIG)}},
      {"non_identical_transliterate", NON_ID_TRANSLITERATE, {conv({0x0E01, 0x20AC, 0x1F600}, 12)}},
      {"illegal_no_policy", 0, {conv({'A', 0xD800}, kErr, 256, EILSEQ), conv({0x80000000}, kErr, 256, EILSEQ)}},
      {"illegal_discard", ILLEGAL_DISCARD, {conv(ILLEGALS)}},
      {"illegal_replace_chars", ILLEGAL_REPLACE_CHARS, {conv(ILLEGALS)}},
      {"illegal_replace_hex", ILLEGAL_REPLACE_HEX, {conv(ILLEGALS), conv({0xD800}, kErr, 5, E2BIG)}},
      {"illegal_after_held_composite", ILLEGAL_REPLACE_HEX, {conv({0xEA}), conv({0xD800, 'x'})}},
      {"incomplete_character", 0, {conv({'A'}, kErr, 256, EINVAL, 2)}},
      {"output_full", 0, {conv({0x4E00, 0x4E01}, kErr, 3, E2BIG), conv({0x4E00}, kErr, 0, E2BIG)}},
      {"restore_illegal_hex", ILLEGAL_RESTORE_HEX, {conv({'I', 'L', '-', '-', '4', '1', 'x', 0xCA, 0x304})}},
      {"restore_split_across_calls",
       NON_ID_RESTORE_HEX,
       {conv({'N', 'I', '-', '-', '4'}), conv({'2', 'z'}), conv({'N', 'I', '-', 'x'}), conv({'N', 'I'}), flush(16)}},
      {"restore_output_full",
       ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX,
       {conv({'I', 'L', '-', '-', '4'}), conv({'1'}, kErr, 0, E2BIG), conv({'1'}), conv({'N', 'I', '-'}),
        flush(1, kErr, E2BIG), flush(16)}},
      {"flush_empty_and_reset", 0, {flush(16), reset(), conv({0xCA}), reset(), flush(0)}},
  };
  return c;
}

// Runs the calls of a case on one open conversion; every call must allocate nothing.
void run_case(const Module &m, const Case &c) {
  void *cd = m.open_attr(c.flags, nullptr);
  ASSERT_NE(cd, kFailed);
  int i = 0;
  for (const Step &call : c.calls) {
    SCOPED_TRACE("call " + std::to_string(i++));
    std::vector<unsigned char> in = ucs4be(call.cps, call.tail);
    std::vector<char> out(call.room + 1);
    char *ip = reinterpret_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = call.room;
    size_t r;
    int e;
    long allocs, frees;
    {
      Watch counting;
      if (call.kind == Step::Convert) r = m.iconv(cd, &ip, &il, &op, &ol);
      else if (call.kind == Step::Flush) r = m.iconv(cd, nullptr, nullptr, &op, &ol);
      else r = m.iconv(cd, nullptr, nullptr, nullptr, nullptr);
      e = errno;
      allocs = counting.allocs();
      frees = counting.frees();
    }
    EXPECT_EQ(allocs, 0);
    EXPECT_EQ(frees, 0);
    EXPECT_EQ(r, call.want);
    if (call.want == kErr) {
      EXPECT_EQ(e, call.want_errno);
    }
  }
  m.close(cd);
}

// Converts all of `text` with `room` bytes per call into fixed storage:
// nothing here allocates, so every allocation seen is the module's. An
// illegal character is stepped over by `skip` bytes.
void convert_in_place(const Module &m, void *cd, std::string &text, size_t room, size_t skip = 4) {
  static char out[1 << 16];
  char *ip = text.data();
  size_t il = text.size();
  while (il > 0) {
    char *op = out;
    size_t ol = room;
    const size_t before = il;
    if (m.iconv(cd, &ip, &il, &op, &ol) != kErr) break;
    if (errno == EILSEQ) {
      const size_t n = skip < il ? skip : il;
      ip += n;
      il -= n;
    } else if (errno != E2BIG) {
      break;
    } else if (il == before && ol == room) {
      room = room * 2 < sizeof out ? room * 2 : sizeof out;  // no progress: more room
    }
  }
  char *op = out;
  size_t ol = sizeof out;
  m.iconv(cd, nullptr, nullptr, &op, &ol);
}

// After the conversions: no request, a standard one, or the report's.
enum class Request { No, Yes, Report };

// The text converted whole in rooms of 1, 3 and 64 bytes under each policy,
// then a control request (with Request::Yes) and a reset: nothing allocated
// and nothing freed.
void ExpectPoliciesAllocateNothing(const Module &m, std::string text, std::initializer_list<int> policies, size_t skip,
                                   Request request) {
  for (int flags : policies) {
    SCOPED_TRACE(flags);
    void *cd = m.open_attr(flags, nullptr);
    ASSERT_NE(cd, kFailed);
    int allocs, frees;
    {
      Watch w;
      for (size_t room : {1, 3, 64}) {
        convert_in_place(m, cd, text, room, skip);
        if (request == Request::Report) {
          icv_report r{};
          r.size = sizeof r;
          EXPECT_EQ(m.iconvctl(cd, ICV_CTL_REPORT_CALL, &r), 0);
          EXPECT_EQ(m.iconvctl(cd, ICV_CTL_REPORT_STREAM, &r), 0);
          icv_description d{};
          d.size = sizeof d;
          EXPECT_EQ(m.iconvctl(cd, ICV_CTL_DESCRIBE, &d), 0);
        }
      }
      if (request == Request::Yes) {
        int v = 0;
        m.iconvctl(cd, CTL_GET_FLAGS, &v);
      }
      m.iconv(cd, nullptr, nullptr, nullptr, nullptr);
      allocs = w.allocs();
      frees = w.frees();
    }
    EXPECT_EQ(allocs, 0);
    EXPECT_EQ(frees, 0);
    m.close(cd);
  }
}

using AllocUcs4 = Alloc;

TEST_P(AllocUcs4, ConversionCallsAllocateNothing) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    run_case(m(), c);
  }
  // A text of everything special, converted whole in small and large rooms
  // under each policy, then a request and a reset.
  std::string text;
  for (uint32_t v : {0x41u, 0xCAu, 0x304u, 0xEAu, 0x42u, 0xD800u, 0x20ACu, 0x49u, 0x4Cu, 0x2Du, 0x2Du, 0x34u, 0x31u,
                     0xFEFFu, 0x4E00u, 0xEAu})
    AppendU(text, v);
  ExpectPoliciesAllocateNothing(m(), text,
                                {0, ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX | ILLEGAL_RESTORE_HEX,
                                 ILLEGAL_DISCARD | NON_ID_DISCARD, ILLEGAL_REPLACE_CHARS | NON_ID_TRANSLITERATE},
                                4, Request::Yes);
}

TEST_P(AllocUcs4, EveryMappedCodePointInOneCallAllocatesNothing) {
  const code_pair *tab = Symbol<const code_pair>(m(), "unicode_big5hk2008_tab");
  ASSERT_NE(tab, nullptr);
  std::vector<uint32_t> cps;
  cps.reserve(18470);
  for (int i = 0; i < 18470; ++i) cps.push_back(tab[i].key);
  run_case(m(), {"table", 0, {conv(cps, 0, 2 * cps.size())}});
}

TEST_P(AllocUcs4, OneShotAllocatesOnlyItsOpenAndClose) {
  long open_close;
  {
    Watch counting;
    void *cd = m().open_attr(0, nullptr);
    ASSERT_NE(cd, kFailed);
    m().close(cd);
    open_close = counting.allocs();
  }
  struct OneShot {
    const char *name;
    std::vector<uint32_t> cps;
    size_t tail;
    int flags;
  };
  const std::vector<OneShot> shots = {
      {"plain", {'a', 0x4E00, 0x20021, 0xFFFD}, 0, 0},
      {"composites_and_held_end", {0xCA, 0x304, 'b', 0xEA}, 0, 0},
      {"non_identical", {0x20AC, 'c'}, 0, 0},
      {"nul_stops", {'a', 0, 'b'}, 0, 0},
      {"nul_skipped", {'a', 0, 'b'}, 0, ICONVSTR_SKIP_NUL},
      {"illegal_replaced", {0xD800, 'd'}, 2, ILLEGAL_REPLACE_CHARS},
      {"illegal_stops", {'e', 0xD800}, 0, 0},
  };
  for (const OneShot &s : shots) {
    SCOPED_TRACE(s.name);
    std::vector<unsigned char> in = ucs4be(s.cps, s.tail);
    std::vector<char> out(64);
    size_t il = in.size(), ol = out.size();
    long allocs, frees;
    {
      Watch counting;
      m().iconvstr(reinterpret_cast<char *>(in.data()), &il, out.data(), &ol, s.flags);
      allocs = counting.allocs();
      frees = counting.frees();
    }
    EXPECT_EQ(allocs, open_close);
    EXPECT_EQ(frees, allocs);
  }
}

// A text of everything special in the encoding the pair reads.
std::string SpecialText(const std::string &pair) {
  const Enc from = FromEnc(pair);
  std::string text;
  if (from == Enc::Big5) {
    text = H("41 88 62 88 A7 80 A4 40 81 40 FF A1 5A") + "IL--41NI--42IL-" + H("88 66 9C 71");
  } else {
    text = Encode(from, {0x41, 0xCA, 0x304, 0xEA, 0x42, 0x20AC, 0xFEFF, 0x4E00, 0xEA}) +
           (from == Enc::Ucs4be ? U({0xD800}) : H("F4 90 80 80 E4 B8")) + Encode(from, {'I', 'L', '-', '-', '4', '1'});
  }
  return text;
}

// Every pair: that text converted whole in small and large rooms under each policy.
TEST_P(Alloc, ConvertingAllocatesNothing) {
  const Enc from = FromEnc(GetParam().pair);
  const std::string text = SpecialText(GetParam().pair);
  ExpectPoliciesAllocateNothing(m(), text,
                                {0, ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX | ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX,
                                 ILLEGAL_DISCARD | NON_ID_DISCARD, ILLEGAL_REPLACE_CHARS | NON_ID_TRANSLITERATE},
                                from == Enc::Ucs4be ? 4 : 1, Request::No);
}

// The report costs nothing either: kept while converting, read after each call.
TEST_P(Alloc, ReportingAllocatesNothing) {
  const Enc from = FromEnc(GetParam().pair);
  ExpectPoliciesAllocateNothing(m(), SpecialText(GetParam().pair),
                                {0, ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX, ILLEGAL_DISCARD | NON_ID_DISCARD,
                                 ILLEGAL_REPLACE_CHARS | NON_ID_TRANSLITERATE},
                                from == Enc::Ucs4be ? 4 : 1, Request::Report);
}

INSTANTIATE_TEST_SUITE_P(Builds, Alloc,
                         ::testing::ValuesIn(AllPairTargets({Build::Production, Build::Fast, Build::Generic})),
                         TargetName);
HK_INSTANTIATE_BUILDS(AllocUcs4, Build::Production, Build::Fast, Build::Generic);

}  // namespace
}  // namespace hk
