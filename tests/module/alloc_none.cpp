// Sanitizer builds keep their own allocator: no injection there.
#include "alloc_interpose.h"

namespace hk_alloc {
bool available() { return false; }
void arm(int) {}
void disarm() {}
int count() { return 0; }
int live() { return 0; }
void clear() {}
void track(void *) {}
}  // namespace hk_alloc
