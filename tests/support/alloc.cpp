#include "support/alloc.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HK_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HK_SANITIZER_ALLOCATOR 1
#endif

// Under a sanitizer the blocks come from its allocator, otherwise from the C library's.
extern "C" {
#ifdef HK_SANITIZER_ALLOCATOR
void *__interceptor_malloc(size_t);
void *__interceptor_calloc(size_t, size_t);
void __interceptor_free(void *);
#define HK_REAL_MALLOC __interceptor_malloc
#define HK_REAL_CALLOC __interceptor_calloc
#define HK_REAL_FREE __interceptor_free
#else
void *__libc_malloc(size_t) noexcept;
void *__libc_calloc(size_t, size_t) noexcept;
void *__libc_realloc(void *, size_t) noexcept;
void *__libc_memalign(size_t, size_t) noexcept;
void __libc_free(void *) noexcept;
#define HK_REAL_MALLOC __libc_malloc
#define HK_REAL_CALLOC __libc_calloc
#define HK_REAL_FREE __libc_free
#endif
}

// The allocator runs before a sanitizer has set itself up, so it is not instrumented.
#define HK_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))

namespace {

// Plain TLS of the executable: reading it allocates nothing.
thread_local bool t_armed = false;
thread_local int t_count = 0;
thread_local int t_frees = 0;
thread_local int t_fail_at = 0;

constexpr int kSlots = 256;
std::atomic<void *> g_tracked[kSlots];
std::atomic<int> g_tracked_n{0};

HK_UNINSTRUMENTED void add(void *p) {
  if (!p) return;
  for (auto &slot : g_tracked) {
    void *expected = nullptr;
    if (slot.compare_exchange_strong(expected, p)) {
      g_tracked_n.fetch_add(1);
      return;
    }
  }
  __builtin_trap();  // more live blocks than any test makes
}

HK_UNINSTRUMENTED void drop(void *p) {
  if (!p || g_tracked_n.load() == 0) return;
  for (auto &slot : g_tracked) {
    void *expected = p;
    if (slot.compare_exchange_strong(expected, nullptr)) {
      g_tracked_n.fetch_sub(1);
      return;
    }
  }
}

// Whether this allocation fails; counts it when armed.
HK_UNINSTRUMENTED bool fail_now() {
  if (!t_armed) return false;
  return ++t_count == t_fail_at;
}

HK_UNINSTRUMENTED void *handed_out(void *p) {
  if (t_armed) add(p);
  return p;
}

}  // namespace

// The C library's own parameter names, as its header declares them.
extern "C" HK_UNINSTRUMENTED void *malloc(size_t __size) noexcept {
  if (fail_now()) return nullptr;
  return handed_out(HK_REAL_MALLOC(__size));
}

extern "C" HK_UNINSTRUMENTED void *calloc(size_t __nmemb, size_t __size) noexcept {
  if (fail_now()) return nullptr;
  return handed_out(HK_REAL_CALLOC(__nmemb, __size));
}

extern "C" HK_UNINSTRUMENTED void free(void *__ptr) noexcept {
  if (t_armed && __ptr != nullptr) ++t_frees;
  drop(__ptr);
  HK_REAL_FREE(__ptr);
}

#ifndef HK_SANITIZER_ALLOCATOR
// Counted too, so that no way of allocating goes unseen.
extern "C" void *realloc(void *__ptr, size_t __size) noexcept {
  if (fail_now()) return nullptr;
  drop(__ptr);
  return handed_out(__libc_realloc(__ptr, __size));
}
extern "C" void *aligned_alloc(size_t __alignment, size_t __size) noexcept {
  if (fail_now()) return nullptr;
  return handed_out(__libc_memalign(__alignment, __size));
}
extern "C" int posix_memalign(void **__memptr, size_t __alignment, size_t __size) noexcept {
  if (fail_now()) return ENOMEM;  // without touching errno
  void *p = __libc_memalign(__alignment, __size);
  if (p == nullptr) return ENOMEM;
  *__memptr = handed_out(p);
  return 0;
}
#endif

namespace hk_alloc {
bool available() { return true; }
void arm(int fail_at) {
  t_count = 0;
  t_frees = 0;
  t_fail_at = fail_at;
  t_armed = true;
}
void disarm() { t_armed = false; }
int count() { return t_count; }
int frees() { return t_frees; }
int live() { return g_tracked_n.load(); }
void clear() {
  for (auto &slot : g_tracked) slot.store(nullptr);
  g_tracked_n.store(0);
}
void track(void *p) { add(p); }
}  // namespace hk_alloc
