// What wakes a port's play thread out of a sleep when Stop sets bStop: the
// thread sleeps on a condition that Stop notifies, so a frame's wait costs
// one wake-up, not one every few milliseconds, and Stop is seen at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavro {

class StopSignal {
 public:
  // Sleeps up to ms, less when stop becomes nonzero and Notify is called
  // (or within kRecheckMs when stop is set without a Notify). True when the
  // time ran out with stop still 0.
  bool SleepFor(const std::atomic<int32_t> &stop, int64_t ms);
  // The same up to a moment of the monotonic clock (platform::Clock::now_ns).
  bool SleepUntil(const std::atomic<int32_t> &stop, uint64_t deadline_ns);
  // Call after setting the stop flag.
  void Notify();

  // A stop flag set by someone who does not call Notify is still seen
  // within this time.
  static constexpr int64_t kRecheckMs = 50;

 private:
  bool SleepUntilTime(const std::atomic<int32_t> &stop, std::chrono::steady_clock::time_point end);

  std::mutex m_;
  std::condition_variable cv_;
};

}  // namespace tavro
