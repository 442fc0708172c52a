// Loads libquillmere_media.so by absolute path, as a host does, and binds exports by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace qm::media::test {

class MediaLibrary {
public:
  MediaLibrary() {
    handle_ = dlopen(QM_MEDIA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) ADD_FAILURE() << "cannot load " << QM_MEDIA_LIBRARY_PATH << ": " << dlerror();
  }
  ~MediaLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  MediaLibrary(const MediaLibrary&) = delete;
  MediaLibrary& operator=(const MediaLibrary&) = delete;

  template <typename Function>
  Function* bind(const char* name) const {
    void* symbol = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
    if (symbol == nullptr) ADD_FAILURE() << "missing export " << name;
    return reinterpret_cast<Function*>(symbol);
  }

private:
  void* handle_ = nullptr;
};

#define QM_BIND(library, name) (library).bind<decltype(name)>(#name)

}  // namespace qm::media::test
