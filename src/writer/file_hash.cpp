/*
 * Hashes a file and, if asked, one byte range of it in a single read, using libavutil's SHA code.
 * HashFile feeds each block to one context for the whole file and the overlapping part to a
 * second, then Hex finishes them.
 */
#include "writer/file_hash.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tavro::writer {

namespace {

struct ShaDeleter {
  void operator()(AVSHA *sha) const { av_free(sha); }
};
using Sha = std::unique_ptr<AVSHA, ShaDeleter>;

Sha NewSha() {
  Sha sha(av_sha_alloc());
  if (sha) av_sha_init(sha.get(), 256);
  return sha;
}

// Finishing ends the context, so call this once per hash. Each byte gives two digits, high half
// first: 0xA7 becomes a7.
std::string Hex(AVSHA *sha) {
  uint8_t digest[32];
  av_sha_final(sha, digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

bool HashFile(const std::string &path, FileHashes &hashes, std::string &error, uint64_t begin, uint64_t end) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  Sha whole = NewSha(), range = NewSha();
  if (!whole || !range) {
    error = "out of memory";
    return false;
  }
  std::vector<uint8_t> block(1 << 20);
  uint64_t pos = 0;
  for (;;) {
    const size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got == 0) break;
    av_sha_update(whole.get(), block.data(), static_cast<unsigned>(got));
    // The part of this block inside [begin, end).
    const uint64_t from = std::max(begin, pos), to = std::min(end, pos + got);
    // With begin 1500000 and end 2500000, the second block (from 1048576) gives 597152 bytes from
    // offset 451424 on, and the third gives 402848. With the default 0, 0 no block passes the
    // test.
    if (to > from) av_sha_update(range.get(), block.data() + (from - pos), static_cast<unsigned>(to - from));
    pos += got;
  }
  // fread returns 0 at the end and on an error alike.
  if (std::ferror(file.get())) {
    error = "read error in " + path;
    return false;
  }
  hashes.size = pos;
  hashes.whole = Hex(whole.get());
  hashes.range = end > begin ? Hex(range.get()) : std::string();
  return true;
}

}  // namespace tavro::writer
