#include "engine/stop_signal.h"

#include <algorithm>
#include <chrono>

namespace tavro {

bool StopSignal::SleepFor(const std::atomic<int32_t> &stop, int64_t ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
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
