// The call core's shared library as a host loads it: by absolute path, functions bound by name.
#pragma once

#include <dlfcn.h>

namespace qm::callcore::test {

struct LoadedCallCore {
  void* handle = dlopen(QM_CALL_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F* bind(F*, const char* name) {
    return reinterpret_cast<F*>(dlsym(handle, name));
  }
};

}  // namespace qm::callcore::test

// Declares a member bound to the exported function of the same name.
#define QM_BIND_EXPORT(fn) decltype(&::fn) fn = bind(&::fn, #fn)
