// Purpose: the functions of a shared library loaded when first needed, so
// that a run that needs none of them does not load it.
#ifndef LUMARIC_SHARED_LIBRARY_H
#define LUMARIC_SHARED_LIBRARY_H

#include <dlfcn.h>

// The library of the given name, whose functions are looked up one by one;
// all tells whether it loaded and every one was found.
struct shared_library {
  void *handle;
  bool all;
  explicit shared_library(const char *soname)
      : handle(dlopen(soname, RTLD_NOW | RTLD_LOCAL)), all(handle != nullptr) {}
  template <class F> void look_up(F &f, const char *name) {
    f = handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    all = all && f;
  }
};

#endif
