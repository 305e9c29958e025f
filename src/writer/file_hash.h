// SHA-256 of files and of byte ranges in them, in lower-case hex, for the
// manifests that prove where an export came from.
#pragma once

#include <cstdint>
#include <string>

namespace tavro::writer {

struct FileHashes {
  uint64_t size = 0;
  std::string whole;  // of the whole file
  std::string range;  // of [begin, end), when asked for
};

// Reads the file once; with end > begin also hashes that range (clamped to
// the file). False with error set when it cannot be read.
bool HashFile(const std::string &path, FileHashes &hashes, std::string &error, uint64_t begin = 0,
              uint64_t end = 0);

}  // namespace tavro::writer
