// Temporary files with unique names: the suites of several checkouts may
// run at the same time on one machine.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace tavro::test {

inline std::filesystem::path TempPath(const std::string &stem, const std::string &ext) {
  std::random_device rd;
  const std::string tag = std::to_string(rd()) + std::to_string(rd());
  return std::filesystem::temp_directory_path() / (stem + "_" + tag + ext);
}

// Removes the file when the test ends, however it ends.
struct TempFile {
  std::filesystem::path path;
  TempFile(const std::string &stem, const std::string &ext) : path(TempPath(stem, ext)) {}
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  std::string str() const { return path.string(); }
  const char *c_str() const { return path.c_str(); }
};

}  // namespace tavro::test
