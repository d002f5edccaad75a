/* The built module, opened once per test program as the host opens it. */
#ifndef TESTS_DATA_MODULE_HANDLE_H
#define TESTS_DATA_MODULE_HANDLE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace hk_data_test {

inline void *module() {
  static void *handle = dlopen(HK_MODULE_PATH, RTLD_LAZY | RTLD_LOCAL);
  return handle;
}

/* A symbol of the module, or null (with a test failure) when missing. */
template <typename T>
T *symbol(const char *name) {
  void *h = module();
  if (h == nullptr) {
    ADD_FAILURE() << "dlopen " << HK_MODULE_PATH << ": " << dlerror();
    return nullptr;
  }
  void *p = dlsym(h, name);
  if (p == nullptr) ADD_FAILURE() << "dlsym " << name << ": " << dlerror();
  return reinterpret_cast<T *>(p);
}

}  // namespace hk_data_test

#endif
