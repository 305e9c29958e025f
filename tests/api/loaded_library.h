// The shared library loaded with dlopen, its exports looked up by name: the
// tests call it exactly as a program linked against it does, and an export
// that has not been built yet is simply not found.
#pragma once

#include <string>

namespace tavro::test {

class LoadedLibrary {
 public:
  LoadedLibrary();
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary &) = delete;
  LoadedLibrary &operator=(const LoadedLibrary &) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string &error() const { return error_; }
  void *find(const char *name) const;

 private:
  void *handle_ = nullptr;
  std::string error_;
};

}  // namespace tavro::test
