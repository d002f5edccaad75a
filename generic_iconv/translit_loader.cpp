// The transliteration library, looked up once per process. A missing library
// is remembered too, so opens never pay a failed file lookup again.
#include "generic_iconv/translit_loader.h"

#include <dlfcn.h>
#include <pthread.h>

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
const char *lib_path = TRANSLIT_LIB_PATH;
int looked_up;  // guarded by lock; read without it once set
translit_fn_t found;

}  // namespace

translit_fn_t translit_lookup(void) {
  if (__atomic_load_n(&looked_up, __ATOMIC_ACQUIRE)) return found;
  pthread_mutex_lock(&lock);
  if (!looked_up) {
    found = nullptr;
    if (void *lib = dlopen(lib_path, RTLD_LAZY)) found = reinterpret_cast<translit_fn_t>(dlsym(lib, TRANSLIT_SYMBOL));
    __atomic_store_n(&looked_up, 1, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&lock);
  return found;
}

void translit_set_path(const char *path) {
  pthread_mutex_lock(&lock);
  lib_path = path != nullptr ? path : TRANSLIT_LIB_PATH;
  __atomic_store_n(&looked_up, 0, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&lock);
}
