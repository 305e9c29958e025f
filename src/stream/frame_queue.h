// A first-in, first-out list of stream frames with its own count: frames are
// added at the tail and taken at the head. The queue owns the payloads of the
// entries it holds; Clear frees them.
#pragma once

#include <cstdint>
#include <deque>

#include "stream/frame.h"

namespace tavro {

class FrameQueue {
 public:
  FrameQueue() = default;
  ~FrameQueue() { Clear(); }
  FrameQueue(const FrameQueue &) = delete;
  FrameQueue &operator=(const FrameQueue &) = delete;

  void AddTail(const _frame &f) { frames_.push_back(f); }
  // The head entry; the caller now owns its payload. The queue must not be
  // empty.
  _frame RemoveHead() {
    _frame f = frames_.front();
    frames_.pop_front();
    return f;
  }
  bool IsEmpty() const { return frames_.empty(); }
  int32_t GetCount() const { return static_cast<int32_t>(frames_.size()); }
  // Frees every payload and empties the queue.
  void Clear();

 private:
  std::deque<_frame> frames_;
};

}  // namespace tavro
