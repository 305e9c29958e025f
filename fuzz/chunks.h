// The input format of the decoder targets: a run of chunks, each a 16-bit
// little-endian length and that many bytes (a length past the end takes what
// is left). Each chunk is copied into a buffer of exactly its size, so a
// read past it is caught.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavro::fuzz {

class Chunks {
 public:
  Chunks(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  // The next chunk into out; false at the end of the input.
  bool Next(std::vector<uint8_t> &out) {
    if (at_ >= size_) return false;
    size_t n = data_[at_++];
    if (at_ < size_) n |= size_t{data_[at_++]} << 8;
    n = std::min(n, size_ - at_);
    out.assign(data_ + at_, data_ + at_ + n);
    at_ += n;
    return true;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// Reads every byte of a range where the sanitizers see it: one copy, which
// the address sanitizer checks as a whole (a byte loop, checked and traced
// byte by byte, cost more than decoding a large picture).
inline void Touch(const uint8_t *p, size_t n) {
  thread_local std::vector<uint8_t> sink;
  if (n == 0) return;
  if (sink.size() < n) sink.resize(n);
  std::memcpy(sink.data(), p, n);
  volatile uint8_t last = sink[n - 1];
  (void)last;
}

}  // namespace tavro::fuzz
