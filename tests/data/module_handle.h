/* Built modules, each opened once per test program as the host opens it. */
#ifndef TESTS_DATA_MODULE_HANDLE_H
#define TESTS_DATA_MODULE_HANDLE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace hk_data_test {

inline void *module(const char *path = HK_MODULE_PATH) {
  static std::map<std::string, void *> handles;
  auto it = handles.find(path);
  if (it == handles.end()) it = handles.emplace(path, dlopen(path, RTLD_LAZY | RTLD_LOCAL)).first;
  return it->second;
}

/* A symbol of the module, or null (with a test failure) when missing. */
template <typename T>
T *symbol(const char *name, const char *path = HK_MODULE_PATH) {
  void *h = module(path);
  if (h == nullptr) {
    ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
    return nullptr;
  }
  void *p = dlsym(h, name);
  if (p == nullptr) ADD_FAILURE() << "dlsym " << name << ": " << dlerror();
  return reinterpret_cast<T *>(p);
}

}  // namespace hk_data_test

#endif
