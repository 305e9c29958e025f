#include "engine/stop_signal.h"

#include <algorithm>
#include <chrono>

namespace tavro {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

bool StopSignal::SleepFor(const std::atomic<int32_t> &stop, int64_t ms) {
  return SleepUntilTime(stop, Clock::now() + std::chrono::milliseconds(ms));
}

bool StopSignal::SleepUntil(const std::atomic<int32_t> &stop, uint64_t deadline_ns) {
  // The platform clock is the steady clock's count in nanoseconds.
  return SleepUntilTime(stop, Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::nanoseconds(deadline_ns))));
}

bool StopSignal::SleepUntilTime(const std::atomic<int32_t> &stop,
                                std::chrono::steady_clock::time_point end) {
  std::unique_lock<std::mutex> lock(m_);
  while (stop.load() == 0) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return true;
    cv_.wait_until(lock, std::min(end, now + std::chrono::milliseconds(kRecheckMs)));
  }
  return false;
}

void StopSignal::Notify() {
  // Taking the lock orders the flag before a sleeper's check.
  { std::lock_guard<std::mutex> lock(m_); }
  cv_.notify_all();
}

}  // namespace tavro
