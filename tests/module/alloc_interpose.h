/* Allocation failure injection for tests. The test program defines malloc,
 * calloc and free; the dynamic linker binds the module's allocations to them
 * because the executable comes first in the global lookup scope. Only the
 * thread that arms the injector is affected, so gtest and other threads keep
 * working while a test runs. */
#ifndef HK_TEST_ALLOC_INTERPOSE_H
#define HK_TEST_ALLOC_INTERPOSE_H

#include <cstddef>

namespace hk_alloc {

/* True when the interposer is linked in (not in sanitizer builds). */
bool available();

/* From now on, in this thread: the n-th allocation (1-based, malloc or calloc)
 * fails with ENOMEM; every block handed out is tracked until freed. */
void arm(int fail_at);
/* Stop failing and counting in this thread; tracking of blocks stays. */
void disarm();
/* Allocations this thread made since arm(). */
int count();
/* Tracked blocks not freed yet. */
int live();
/* Forget every tracked block. */
void clear();
/* Track a block allocated elsewhere (descriptor code in engine tests). */
void track(void *p);

/* Arms for the lifetime of the guard. */
struct Armed {
  explicit Armed(int fail_at) { arm(fail_at); }
  ~Armed() { disarm(); }
  Armed(const Armed &) = delete;
  Armed &operator=(const Armed &) = delete;
};

}  // namespace hk_alloc

#endif
