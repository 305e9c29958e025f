#include "api/loaded_library.h"

#include <dlfcn.h>

namespace tavro::test {

LoadedLibrary::LoadedLibrary() {
  const std::string path = std::string(TAVRO_BINARY_DIR) + "/libtavro_mp4play.so";
  // Kept mapped after dlclose, so a sanitizer report at exit can still name
  // the library's functions.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle_) error_ = dlerror();
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) dlclose(handle_);
}

void *LoadedLibrary::find(const char *name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace tavro::test
