// What wakes a port's play thread out of a sleep when Stop sets bStop, or
// when a caller posts a request to a paused port: the thread sleeps on a
// condition that Stop and the posting exports notify, so a frame's wait
// costs one wake-up, not one every few milliseconds, and Stop or a step is
// seen at once.
#pragma once

#include <algorithm>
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
  // Sleeps up to ms like SleepFor, also ending early (false) once woken()
  // holds; woken is checked under the signal's lock, so a Notify after the
  // change that makes it hold is never missed.
  template <typename Woken>
  bool SleepFor(const std::atomic<int32_t> &stop, int64_t ms, Woken woken);
  // The same up to a moment of the monotonic clock (platform::Clock::now_ns).
  template <typename Woken>
  bool SleepUntil(const std::atomic<int32_t> &stop, uint64_t deadline_ns, Woken woken);
  // Call after setting the stop flag or posting a request.
  void Notify();

  // A stop flag set by someone who does not call Notify is still seen
  // within this time.
  static constexpr int64_t kRecheckMs = 50;

 private:
  using Clock = std::chrono::steady_clock;
  // A moment of platform::Clock, the steady clock's count in nanoseconds.
  static Clock::time_point TimeAt(uint64_t ns) {
    const int64_t held = static_cast<int64_t>(std::min<uint64_t>(ns, INT64_MAX / 2));
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(held)));
  }
  // The one sleep all the others are.
  template <typename Woken>
  bool SleepUntilTime(const std::atomic<int32_t> &stop, Clock::time_point end, Woken woken);

  std::mutex m_;
  std::condition_variable cv_;
};

template <typename Woken>
bool StopSignal::SleepUntilTime(const std::atomic<int32_t> &stop, Clock::time_point end,
                                Woken woken) {
  std::unique_lock<std::mutex> lock(m_);
  while (stop.load() == 0) {
    if (woken()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= end) return true;
    cv_.wait_until(lock, std::min(end, now + std::chrono::milliseconds(kRecheckMs)));
  }
  return false;
}

template <typename Woken>
bool StopSignal::SleepFor(const std::atomic<int32_t> &stop, int64_t ms, Woken woken) {
  return SleepUntilTime(stop, Clock::now() + std::chrono::milliseconds(ms), woken);
}

template <typename Woken>
bool StopSignal::SleepUntil(const std::atomic<int32_t> &stop, uint64_t deadline_ns, Woken woken) {
  return SleepUntilTime(stop, TimeAt(deadline_ns), woken);
}

}  // namespace tavro
