#include "platform/sound_device/alsa_quiet.h"

#include <dlfcn.h>

#include <mutex>

namespace tavro::platform {

namespace {

// ALSA's handler type, as its header declares it.
using ErrorHandler = void (*)(const char *file, int line, const char *function, int err, const char *fmt, ...);
using SetHandler = int (*)(ErrorHandler handler);

void Silent(const char *, int, const char *, int, const char *, ...) {}

// The handler is one process-wide word: openings are serialised.
std::mutex g_handler_lock;

}  // namespace

QuietAlsaErrors::QuietAlsaErrors() {
  g_handler_lock.lock();
  // The soname SDL opens, so both get the same library and the same handler.
  library_ = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library_) return;
  auto set = reinterpret_cast<SetHandler>(dlsym(library_, "snd_lib_error_set_handler"));
  // The current handler lives in a variable the library exports; without
  // it the default (null) is what goes back.
  auto *current = static_cast<ErrorHandler *>(dlsym(library_, "snd_lib_error"));
  if (!set) return;
  previous_ = current ? reinterpret_cast<void *>(*current) : nullptr;
  installed_ = set(&Silent) == 0;
}

QuietAlsaErrors::~QuietAlsaErrors() {
  if (library_) {
    if (installed_) {
      auto set = reinterpret_cast<SetHandler>(dlsym(library_, "snd_lib_error_set_handler"));
      if (set) set(reinterpret_cast<ErrorHandler>(previous_));
    }
    // SDL's own reference, if it took one, keeps the library loaded.
    dlclose(library_);
  }
  g_handler_lock.unlock();
}

}  // namespace tavro::platform
