// The moment a bounded wait gives up, on the monotonic clock, and what is
// left of it in the whole milliseconds that poll() and friends take.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavro::platform {

class Deadline {
 public:
  explicit Deadline(uint32_t timeout_ms)
      : at_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {}

  // 0 once the deadline has passed (a part of a millisecond counts as passed).
  int ms_left() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

 private:
  std::chrono::steady_clock::time_point at_;
};

}  // namespace tavro::platform
