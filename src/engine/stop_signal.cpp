#include "engine/stop_signal.h"

namespace tavro {

namespace {
constexpr bool Never() { return false; }
}  // namespace

bool StopSignal::SleepFor(const std::atomic<int32_t> &stop, int64_t ms) {
  return SleepUntilTime(stop, Clock::now() + std::chrono::milliseconds(ms), Never);
}

bool StopSignal::SleepUntil(const std::atomic<int32_t> &stop, uint64_t deadline_ns) {
  return SleepUntilTime(stop, TimeAt(deadline_ns), Never);
}

void StopSignal::Notify() {
  // Taking the lock orders the flag before a sleeper's check.
  { std::lock_guard<std::mutex> lock(m_); }
  cv_.notify_all();
}

}  // namespace tavro
