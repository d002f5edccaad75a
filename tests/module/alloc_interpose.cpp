/*
 * Defines malloc, calloc and free on top of glibc's own entry points, so that a test can make a
 * chosen allocation of its thread fail and count the blocks left over. The arming state is
 * thread-local, while the table of live blocks is shared and changed by compare-and-swap. Blocks
 * are recorded only while their thread is armed, but free() looks them up at any time, so live()
 * still falls after disarm().
 */
#include "alloc_interpose.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" {
void *__libc_malloc(size_t n) noexcept;
void *__libc_calloc(size_t n, size_t size) noexcept;
void __libc_free(void *p) noexcept;
}

namespace {

// Plain TLS of the executable: reading it allocates nothing.
thread_local bool t_armed = false;
thread_local int t_count = 0;
thread_local int t_fail_at = 0;

constexpr int kSlots = 256;
std::atomic<void *> g_tracked[kSlots];
std::atomic<int> g_tracked_n{0};

void add(void *p) {
  if (!p) return;
  for (auto &slot : g_tracked) {
    void *expected = nullptr;
    if (slot.compare_exchange_strong(expected, p)) {
      g_tracked_n.fetch_add(1);
      return;
    }
  }
  std::abort();  // more live blocks than any test makes
}

void drop(void *p) {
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
bool fail_now() {
  if (!t_armed) return false;
  // Equality makes exactly one call fail: with 3, calls one and two pass, the third fails and the
  // fourth passes again. With 0 none fails, as the count is already 1 at the first test.
  return ++t_count == t_fail_at;
}

}  // namespace

extern "C" void *malloc(size_t n) noexcept {
  if (fail_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_malloc(n);
  if (t_armed) add(p);
  return p;
}

extern "C" void *calloc(size_t n, size_t size) noexcept {
  if (fail_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_calloc(n, size);
  if (t_armed) add(p);
  return p;
}

extern "C" void free(void *p) noexcept {
  drop(p);
  __libc_free(p);
}

namespace hk_alloc {
bool available() { return true; }
void arm(int fail_at) {
  t_count = 0;
  t_fail_at = fail_at;
  t_armed = true;
}
void disarm() { t_armed = false; }
int count() { return t_count; }
int live() { return g_tracked_n.load(); }
void clear() {
  for (auto &slot : g_tracked) slot.store(nullptr);
  g_tracked_n.store(0);
}
void track(void *p) { add(p); }
}  // namespace hk_alloc
