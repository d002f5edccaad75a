// Many threads, each with a conversion of its own, converting at the same
// time: each thread's output must be what one thread alone produces. Also the
// one-shot call, and the first opens racing for the transliteration lookup.
// CI runs this program under ThreadSanitizer.
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

// Results computed on one thread serve as the reference for the same work done by sixteen threads
// at once. The inputs come from seeded generators, so any run can be repeated exactly. RunTogether
// holds the threads at a latch, releases them together and joins them before it returns; each
// thread writes only to its own slot, and the main thread compares the slots afterwards. The
// transliteration path is shared by the whole module, so it is set before the threads start and
// changed again only after they have ended.
constexpr int THREADS = 16;

// The same for the decoders: codes, composites, illegal bytes and codes, hex strings.
std::string mixed_big5(size_t pieces, uint32_t seed) {
  // Pieces are joined with nothing between them, so the start of a hex string such as "NI" can run
  // into whatever piece follows.
  static const char *parts[] = {"A",      "\xA4\x40", "\x87\x40", "\x88\x62", "\x88\xA5", "\x88\x66",
                                "\x80",   "\xFF",     "\x81\x40", "\xA1\x5A", "\xA4\x0A", "IL--4F",
                                "NI--a0", "IL--g",    "NI",       "\0",       "\x9C\x71", "\n"};
  std::string s;
  uint32_t x = seed;
  for (size_t i = 0; i < pieces; ++i) {
    // The product wraps modulo 2^32 by design. The index is taken from the upper half because the
    // low bits of such a generator repeat quickly. With seed 1, x becomes 1103527590, x >> 16 is
    // 16838, and 16838 % 18 picks entry 8, the bytes 81 40.
    x = x * 1103515245u + 12345u;
    const char *p = parts[(x >> 16) % std::size(parts)];
    // The entry "\0" looks like an empty C string, so its single zero byte has to be added
    // explicitly or it would vanish from the text.
    s += *p ? std::string(p) : std::string(1, '\0');
  }
  return s;
}

constexpr int ROUNDS = 4;
std::atomic<int> g_threads_run{0};

// THREADS threads, let go together, each running body(t).
template <class Body>
void RunTogether(Body body) {
  // A latch can be used only once, so each call makes its own. It lives on this stack frame, which
  // is sound because the joins below come before the return.
  std::latch start(THREADS);
  std::vector<std::thread> pool;
  pool.reserve(THREADS);
  // The thread number is captured by value; by reference, a thread could read it after the loop
  // had moved on.
  for (int t = 0; t < THREADS; ++t)
    pool.emplace_back([&, t] {
      g_threads_run.fetch_add(1);
      start.arrive_and_wait();
      body(t);
    });
  // Joining also makes everything the threads wrote visible to the caller, which can therefore
  // read their results without a lock.
  for (auto &th : pool) th.join();
}

// A deterministic mix of everything the conversion treats specially, in the
// encoding the pair reads (in UTF-8 a surrogate is an illegal sequence).
std::string mixed_text(size_t pieces, uint32_t seed, Enc enc = Enc::Ucs4be) {
  if (enc == Enc::Big5) return mixed_big5(pieces, seed);
  // The longer ASCII rows spell "IL--4F", "NI--a0", "IL-g" and "NI": whole hex strings and
  // broken-off ones. The rows with 0x304 and 0x30C put a combining mark after its base letter,
  // once with 0xFEFF in between, and the lone 0xEA leaves the base without its mark.
  static const std::vector<std::vector<uint32_t>> parts = {
      {0x41},
      {0x4E00},
      {0x9F9C},
      {0x20000},
      {0xCA, 0x304},
      {0xEA, 0x30C},
      {0xEA},
      {0xCA, 0xFEFF, 0x30C},
      {0xE01},
      {0x20AC},
      {0x0E31},
      {0xD800},
      {0xFFFF},
      {0x0},
      {0xFEFF},
      {0x49, 0x4C, 0x2D, 0x2D, 0x34, 0x46},
      {0x4E, 0x49, 0x2D, 0x2D, 0x61, 0x30},
      {0x49, 0x4C, 0x2D, 0x67},
      {0x4E, 0x49},
      {0x3000, 0xA2, 0x0A},
  };
  std::string s;
  uint32_t x = seed;
  for (size_t i = 0; i < pieces; ++i) {
    x = x * 1103515245u + 12345u;
    s += Encode(enc, parts[(x >> 16) % parts.size()]);
  }
  return s;
}

struct Config {
  int flags;
  bool translit;
};
// The position in this table is also the index into the expected results, so both tables must be
// walked with the same formula.
const Config CONFIGS[] = {
    {0, false},
    {ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX, false},
    {ILLEGAL_DISCARD | NON_ID_DISCARD, false},
    {ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX | ILLEGAL_REPLACE_CHARS, false},
    {NON_ID_TRANSLITERATE | ILLEGAL_REPLACE_HEX, true},
};
// The reference run uses a room of 512 only, so equal results also show that the output does not
// depend on how the room is divided.
constexpr size_t ROOMS[] = {17, 64, 512, 4096};
constexpr size_t CHUNK = 4096;

class Concurrency : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (m().set_translit_path) m().set_translit_path(HK_TRANSLIT_FIXTURE_PATH);
  }
  void TearDown() override {
    if (m().set_translit_path) m().set_translit_path(nullptr);
  }
  // Where the build has no path setter, callers store an empty Converted for the transliterating
  // entry on both sides. This keeps the indices aligned and lets the comparison hold.
  bool usable(const Config &c) const { return !c.translit || m().set_translit_path != nullptr; }
  Enc from() const { return FromEnc(GetParam().pair); }
  Converted convert(const Config &c, const std::string &text, size_t room) {
    void *cd = m().open_attr(c.flags, nullptr);
    if (cd == reinterpret_cast<void *>(-1)) return {};
    Converted out = Drive(m(), cd, text, CHUNK, room, from() == Enc::Ucs4be ? 4 : 1);
    m().close(cd);
    return out;
  }
};

TEST_P(Concurrency, ThreadsWithTheirOwnConversionsMatchOneThread) {
  const std::string text = mixed_text(20000, 7, from());
  std::vector<Converted> expected;
  for (const Config &c : CONFIGS) expected.push_back(usable(c) ? convert(c, text, 512) : Converted{});

  // The outer vector gets its full size before the threads start and is never resized by them;
  // each thread appends only to got[t].
  std::vector<std::vector<Converted>> got(THREADS);
  RunTogether([&](int t) {
    for (int r = 0; r < ROUNDS; ++r) {
      // Configuration and room advance together, but there are five of one and four of the other,
      // so the pairing shifts. With t + r running from 0 to 18, the threads between them cover 19
      // of the 20 pairs.
      const Config &c = CONFIGS[(t + r) % std::size(CONFIGS)];
      got[t].push_back(usable(c) ? convert(c, text, ROOMS[(t + r) % std::size(ROOMS)]) : Converted{});
    }
  });
  for (int t = 0; t < THREADS; ++t)
    for (int r = 0; r < ROUNDS; ++r) {
      const size_t k = (t + r) % std::size(CONFIGS);
      const Converted &want = expected[k], &have = got[t][r];
      // The nonid counts are compared only where failed is zero in both results; the output and
      // the eilseq count must agree in any case.
      const bool counts_comparable = have.failed == 0 && want.failed == 0;
      EXPECT_TRUE(have.out == want.out && have.eilseq == want.eilseq &&
                  (!counts_comparable || have.nonid == want.nonid))
          << "thread " << t << " round " << r << " flags " << CONFIGS[k].flags;
    }
}

TEST_P(Concurrency, OneShotCallsMatchOneThread) {
  struct Case {
    std::string text;
    int flags;
    size_t room;
  };
  struct Result {
    size_t ret;
    int err;
    size_t in_left;
    std::string out;
    bool operator==(const Result &) const = default;
  };
  std::vector<Case> cases;
  for (uint32_t i = 0; i < 48; ++i) {
    std::string t = mixed_text(40 + i, i + 1, from());
    if (i % 5 == 0) {  // cut last character
      // The length is given for the two zero bytes, half a UCS-4 character, because the plain
      // literal would make an empty string. The others are two bytes of a three-byte UTF-8
      // sequence and a lone Big5 lead byte.
      t += from() == Enc::Ucs4be ? std::string("\0\0", 2) : from() == Enc::Utf8 ? "\xE4\xB8" : "\xA4";
    }
    // Every third case gets a small room and the rest four bytes per input byte. For i = 15 the
    // text has 55 pieces plus a cut character, the flags are 3 and the room is 55 bytes.
    cases.push_back({t, static_cast<int>(i % 4), i % 3 == 0 ? 40 + i : 4 * t.size()});
  }
  auto run = [&](const Case &c) {
    // The call takes a non-const pointer, so each run works on its own copy and the cases shared
    // by the threads stay untouched.
    std::string in = c.text;
    std::unique_ptr<char[]> out(new char[c.room]);
    size_t il = in.size(), ol = c.room;
    const size_t r = m().iconvstr(in.data(), &il, out.get(), &ol, c.flags);
    // errno is saved at once, before the allocation of the result string can change it, and it is
    // kept only for a failed call, since after a success its value means nothing.
    const int e = errno;
    return Result{r, r == static_cast<size_t>(-1) ? e : 0, il, std::string(out.get(), c.room - ol)};
  };
  std::vector<Result> expected;
  expected.reserve(std::size(cases));
  for (const Case &c : cases) expected.push_back(run(c));

  std::vector<int> mismatches(THREADS, 0);
  RunTogether([&](int t) {
    for (int r = 0; r < 20; ++r)
      for (size_t i = 0; i < cases.size(); ++i) {
        // Each thread starts seven cases after the previous one, wrapping at 48, so the threads
        // work on different cases at the same moment: thread 1 starts at case 7, thread 15 at 105
        // % 48 = 9.
        const size_t k = (i + static_cast<size_t>(t) * 7) % cases.size();
        if (!(run(cases[k]) == expected[k])) ++mismatches[t];
      }
  });
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// Every open after the seam forgot the lookup races for it; all must see the
// library. The seam is the test builds'.
using ConcurrencyLookup = Concurrency;

TEST_P(ConcurrencyLookup, FirstOpensRaceForTheTransliterationLookup) {
  ASSERT_NE(m().set_translit_path, nullptr);
  // Decoding meets no character it lacks: there the lookup is seen in the state.
  const bool decodes = from() == Enc::Big5;
  const std::string euro = decodes ? "" : Encode(from(), {0x20AC});
  for (int round = 0; round < 10; ++round) {
    // Setting the path again in each round brings back the state before the first open, so all ten
    // rounds race and not just the first.
    m().set_translit_path(HK_TRANSLIT_FIXTURE_PATH);
    std::vector<std::string> got(THREADS);
    RunTogether([&](int t) {
      void *cd = m().open_attr(NON_ID_TRANSLITERATE, nullptr);
      if (cd == reinterpret_cast<void *>(-1)) return;
      // The check for a null function gives a text that matches neither expected result, so a
      // missing library shows up for decoders too, whose normal output here is empty.
      got[t] = State(cd)->translit_fn == nullptr ? "no library" : Drive(m(), cd, euro, 0, 16).out;
      m().close(cd);
    });
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(got[t], decodes ? "" : "EUR") << "round " << round << " thread " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Concurrency,
                         testing::ValuesIn(AllPairTargets({Build::Production, Build::Fast, Build::Generic})),
                         TargetName);
INSTANTIATE_TEST_SUITE_P(Builds, ConcurrencyLookup, testing::ValuesIn(AllPairTargets()), TargetName);

class ConcurrencyReport : public testing::Environment {
 public:
  void TearDown() override { printf("[ concurrency ] threads run: %d\n", g_threads_run.load()); }
};
// The variable exists so that its initializer registers the environment before the tests run;
// GoogleTest takes ownership of the object.
const auto *const report = testing::AddGlobalTestEnvironment(new ConcurrencyReport);

}  // namespace
}  // namespace hk
