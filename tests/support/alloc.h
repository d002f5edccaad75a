// Allocation watching for tests. The test program defines the allocator's
// entry points; a module loaded with dlopen binds its calls to them because
// the executable comes first in the global lookup scope. Only the thread that
// arms the watch is affected, so gtest and other threads keep working.
//
// Modes, by the watch's argument: 0 counts allocations and frees; n > 0 also
// makes the n-th allocation (malloc, calloc, ...; 1-based) fail. A failing
// allocation returns null and leaves errno alone, so a test sees whether the
// caller sets ENOMEM itself. Every block handed out while armed is tracked
// until freed.
#ifndef HK_TEST_SUPPORT_ALLOC_H
#define HK_TEST_SUPPORT_ALLOC_H

namespace hk_alloc {

// True when the interposer is linked in.
bool available();

// From now on, in this thread: count, and fail the `fail_at`-th allocation.
void arm(int fail_at);
// Stop failing and counting in this thread; tracking of blocks stays.
void disarm();
// Allocations and frees this thread made since arm().
int count();
int frees();
// Tracked blocks not freed yet.
int live();
// Forget every tracked block.
void clear();
// Track a block allocated elsewhere (descriptor code in engine tests).
void track(void *p);

// Forgets earlier blocks and arms for its lifetime.
class Watch {
 public:
  explicit Watch(int fail_at = 0) {
    clear();
    arm(fail_at);
  }
  ~Watch() { disarm(); }
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;
  int allocs() const { return count(); }
  int frees() const { return hk_alloc::frees(); }
  int live() const { return hk_alloc::live(); }
};

}  // namespace hk_alloc

#endif
