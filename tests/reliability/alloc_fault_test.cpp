// Allocation failures: every allocation that opening a conversion makes is
// failed in turn. The open must report ENOMEM itself and leave nothing
// allocated. The program defines malloc, calloc and free; the module's calls
// bind to them because the executable comes first in the lookup scope. Under
// a sanitizer they pass on to the sanitizer's allocator.
#include <errno.h>

#include "module_api.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HK_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HK_SANITIZER_ALLOCATOR 1
#endif

extern "C" {
#ifdef HK_SANITIZER_ALLOCATOR
void *__interceptor_malloc(size_t);
void *__interceptor_calloc(size_t, size_t);
void __interceptor_free(void *);
#define HK_REAL_MALLOC __interceptor_malloc
#define HK_REAL_CALLOC __interceptor_calloc
#define HK_REAL_FREE __interceptor_free
#else
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void __libc_free(void *);
#define HK_REAL_MALLOC __libc_malloc
#define HK_REAL_CALLOC __libc_calloc
#define HK_REAL_FREE __libc_free
#endif
}

// The allocator runs before a sanitizer has set itself up, so it is not instrumented.
#define HK_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))

namespace {

// Only the arming thread is watched; plain TLS of the executable needs no allocation.
thread_local bool t_armed;
thread_local int t_allocs;
thread_local int t_fail_at;
thread_local int t_frees;
constexpr int MAX_TRACKED = 64;
thread_local void *t_live[MAX_TRACKED];

HK_UNINSTRUMENTED bool fail_this_one() { return t_armed && ++t_allocs == t_fail_at; }

HK_UNINSTRUMENTED void track(void *p) {
  if (!t_armed || p == nullptr) return;
  for (void *&slot : t_live)
    if (slot == nullptr) {
      slot = p;
      return;
    }
  __builtin_trap();  // far more than an open makes
}

HK_UNINSTRUMENTED void untrack(void *p) {
  if (p == nullptr) return;
  for (void *&slot : t_live)
    if (slot == p) {
      slot = nullptr;
      if (t_armed) ++t_frees;
      return;
    }
}

}  // namespace

// A failing allocation leaves errno alone, so the test sees what the module sets.
extern "C" HK_UNINSTRUMENTED void *malloc(size_t n) {
  if (fail_this_one()) return nullptr;
  void *p = HK_REAL_MALLOC(n);
  track(p);
  return p;
}

extern "C" HK_UNINSTRUMENTED void *calloc(size_t n, size_t size) {
  if (fail_this_one()) return nullptr;
  void *p = HK_REAL_CALLOC(n, size);
  track(p);
  return p;
}

extern "C" HK_UNINSTRUMENTED void free(void *p) {
  untrack(p);
  HK_REAL_FREE(p);
}

namespace hkrel {
namespace {

/* Watches this thread's allocations in its scope; fail_at 0 fails none. */
class Watch {
 public:
  explicit Watch(int fail_at) {
    for (void *&slot : t_live) slot = nullptr;
    t_allocs = t_frees = 0;
    t_fail_at = fail_at;
    t_armed = true;
  }
  ~Watch() { t_armed = false; }
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;
  int allocs() const { return t_allocs; }
  int frees() const { return t_frees; }
  int live() const {
    int n = 0;
    for (void *slot : t_live) n += slot != nullptr;
    return n;
  }
};

void *const FAILED = reinterpret_cast<void *>(-1);

class AllocFault : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // The first open looks up the transliteration library once per process;
    // that lookup is not the conversion's and is done before watching.
    void *cd = api().open();
    ASSERT_NE(cd, FAILED);
    api().close(cd);
  }
  // How many allocations an open makes, all freed again by the close.
  int open_allocations() {
    int allocs, live_open, live_closed;
    {
      Watch w(0);
      void *cd = api().open();
      allocs = w.allocs();
      live_open = w.live();
      if (cd != FAILED) api().close(cd);
      live_closed = w.live();
    }
    EXPECT_EQ(live_open, allocs);
    EXPECT_EQ(live_closed, 0) << "close frees what open allocated";
    return allocs;
  }
};

TEST_P(AllocFault, OpenAllocatesTheStateAndTheUcs4Data) { EXPECT_EQ(open_allocations(), 2); }

TEST_P(AllocFault, EachFailingAllocationOfOpenGivesEnomemAndNoLeak) {
  const int n = open_allocations();
  ASSERT_GT(n, 0);
  int injected = 0;
  for (int k = 1; k <= n; ++k) {
    for (int attr = 0; attr < 2; ++attr) {
      SCOPED_TRACE(testing::Message() << "allocation " << k << (attr ? " of _icv_open_attr" : " of _icv_open"));
      void *cd;
      int e, live, allocs;
      {
        Watch w(k);
        errno = 0;
        cd = attr ? api().open_attr(NON_ID_TRANSLITERATE, nullptr) : api().open();
        e = errno;
        live = w.live();
        allocs = w.allocs();
      }
      EXPECT_EQ(cd, FAILED);
      EXPECT_EQ(e, ENOMEM);
      EXPECT_EQ(live, 0) << "what was allocated before the failure is freed";
      EXPECT_EQ(allocs, k) << "nothing more is tried after the failure";
      ++injected;
      if (cd != FAILED) api().close(cd);
    }
  }
  RecordProperty("allocation_failures_injected", injected);
}

TEST_P(AllocFault, IconvstrFailsWithEnomemAndTouchesNothing) {
  const int n = open_allocations();
  const std::string text = ucs4({0x41, 0xCA, 0x304, 0x4E00});
  for (int k = 1; k <= n; ++k) {
    SCOPED_TRACE(k);
    std::string in = text;
    char out[16];
    memset(out, 0x5A, sizeof out);
    size_t il = in.size(), ol = sizeof out;
    size_t r;
    int e, live;
    {
      Watch w(k);
      errno = 0;
      r = api().iconvstr(in.data(), &il, out, &ol, 0);
      e = errno;
      live = w.live();
    }
    EXPECT_EQ(r, static_cast<size_t>(-1));
    EXPECT_EQ(e, ENOMEM);
    EXPECT_EQ(il, in.size());
    EXPECT_EQ(ol, sizeof out);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\x5A'));
    EXPECT_EQ(live, 0);
  }
  std::string in = text;
  char out[16];
  size_t il = in.size(), ol = sizeof out;
  size_t r;
  int allocs, live;
  {
    Watch w(0);
    r = api().iconvstr(in.data(), &il, out, &ol, 0);
    allocs = w.allocs();
    live = w.live();
  }
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(allocs, n);
  EXPECT_EQ(live, 0);
}

// Converts all of `text` with `room` bytes per call into fixed storage:
// nothing here allocates, so every allocation seen is the module's.
void convert_in_place(const hkfuzz::Api &api, void *cd, std::string &text, size_t room) {
  static char out[1 << 16];
  char *ip = text.data();
  size_t il = text.size();
  while (il > 0) {
    char *op = out;
    size_t ol = room;
    const size_t before = il;
    if (api.iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1)) break;
    if (errno == EILSEQ) {
      ip += 4;
      il -= 4;
    } else if (errno != E2BIG) {
      break;
    } else if (il == before && ol == room) {
      room = room * 2 < sizeof out ? room * 2 : sizeof out;  // no progress: more room
    }
  }
  char *op = out;
  size_t ol = sizeof out;
  api.iconv(cd, nullptr, nullptr, &op, &ol);
}

TEST_P(AllocFault, ConvertingFlushingAndResettingAllocateNothing) {
  std::string text;
  for (uint32_t v : {0x41u, 0xCAu, 0x304u, 0xEAu, 0x42u, 0xD800u, 0x20ACu, 0x49u, 0x4Cu, 0x2Du, 0x2Du, 0x34u,
                     0x31u, 0xFEFFu, 0x4E00u, 0xEAu})
    append_ucs4(text, v);
  const int policies[] = {0, ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX | ILLEGAL_RESTORE_HEX,
                          ILLEGAL_DISCARD | NON_ID_DISCARD, ILLEGAL_REPLACE_CHARS | NON_ID_TRANSLITERATE};
  for (int flags : policies) {
    SCOPED_TRACE(flags);
    void *cd = api().open_attr(flags, nullptr);
    ASSERT_NE(cd, FAILED);
    int allocs, frees;
    {
      Watch w(0);
      for (size_t room : {1, 3, 64}) convert_in_place(api(), cd, text, room);
      int v = 0;
      api().iconvctl(cd, CTL_GET_FLAGS, &v);
      api().iconv(cd, nullptr, nullptr, nullptr, nullptr);
      allocs = w.allocs();
      frees = w.frees();
    }
    EXPECT_EQ(allocs, 0);
    EXPECT_EQ(frees, 0);
    api().close(cd);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, AllocFault, testing::Values(PRODUCTION, FAST, GENERIC), build_name);

}  // namespace
}  // namespace hkrel
