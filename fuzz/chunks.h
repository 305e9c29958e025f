// The input format of the decoder targets: a run of chunks, each a 16-bit
// little-endian length and that many bytes (a length past the end takes what
// is left). Each chunk is copied into a buffer of exactly its size, so a
// read past it is caught.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Reads every byte of a range where the sanitizers see it.
inline void Touch(const uint8_t *p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  volatile uint8_t sink = sum;
  (void)sink;
}

}  // namespace tavro::fuzz
