// A rectangle that the caller's thread writes and the play thread reads
// without a lock: four whole words. A reader may see half of an old and half
// of a new rectangle for one picture, never a torn word.
#pragma once

#include <atomic>
#include <cstdint>

#include "tavro_mp4play.h"

namespace tavro {

struct SharedRect {
  std::atomic<int32_t> left{0};
  std::atomic<int32_t> top{0};
  std::atomic<int32_t> right{0};
  std::atomic<int32_t> bottom{0};

  TavroRect get() const { return {left.load(), top.load(), right.load(), bottom.load()}; }
  void set(const TavroRect &r) {
    left = r.left;
    top = r.top;
    right = r.right;
    bottom = r.bottom;
  }
};

}  // namespace tavro
