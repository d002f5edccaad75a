// The transliteration library, looked up once per process. A missing library
// is remembered too, so opens never pay a failed file lookup again.
#include "generic_iconv/translit_loader.h"

#include <dlfcn.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "generic_iconv/report.h"

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
const char *lib_path = TRANSLIT_LIB_PATH;
int looked_up;  // guarded by lock; read without it once set
translit_fn_t found;
int status = ICV_TRANSLIT_UNKNOWN;  // guarded by lock, as error is
char error[256];

// Why the library is not usable, in the loader's own words.
void keep_error() {
  const char *why = dlerror();
  strncpy(error, why != nullptr ? why : "", sizeof error - 1);
  error[sizeof error - 1] = '\0';
}

}  // namespace

translit_fn_t translit_lookup(void) {
  if (__atomic_load_n(&looked_up, __ATOMIC_ACQUIRE)) return found;
  pthread_mutex_lock(&lock);
  if (!looked_up) {
    found = nullptr;
    error[0] = '\0';
    if (void *lib = dlopen(lib_path, RTLD_LAZY)) {
      found = reinterpret_cast<translit_fn_t>(dlsym(lib, TRANSLIT_SYMBOL));
      if (found == nullptr) keep_error();
    } else {
      keep_error();
    }
    status = found != nullptr              ? ICV_TRANSLIT_LOADED
             : access(lib_path, F_OK) == 0 ? ICV_TRANSLIT_UNUSABLE
                                           : ICV_TRANSLIT_MISSING;
    if (status != ICV_TRANSLIT_UNUSABLE) error[0] = '\0';
    __atomic_store_n(&looked_up, 1, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&lock);
  return found;
}

int translit_status(const char **path, const char **why) {
  pthread_mutex_lock(&lock);
  const int s = looked_up ? status : ICV_TRANSLIT_UNKNOWN;
  *path = lib_path;
  *why = error;
  pthread_mutex_unlock(&lock);
  return s;
}

void translit_set_path(const char *path) {
  pthread_mutex_lock(&lock);
  lib_path = path != nullptr ? path : TRANSLIT_LIB_PATH;
  __atomic_store_n(&looked_up, 0, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&lock);
}
