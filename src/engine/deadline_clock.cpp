#include "engine/deadline_clock.h"

#include <atomic>

namespace tavro {

namespace {
constexpr uint64_t kNsPerMs = 1000000;
}  // namespace

uint64_t DeadlineClock::Next(uint64_t now_ns, int64_t interval_ms) {
  const uint64_t interval = interval_ms > 0 ? uint64_t(interval_ms) * kNsPerMs : 0;
  const uint64_t due = deadline_ + interval;
  // More than one interval behind the new deadline: start again from now.
  // The same when no picture was due yet.
  if (!running_ || now_ns > due + interval) {
    deadline_ = now_ns + interval;
    running_ = true;
  } else {
    deadline_ = due;
  }
  return deadline_;
}

#if TAVRO_TEST_SEAMS
namespace {
std::atomic<bool> g_enabled{true};
}  // namespace

void SetDeadlinePacingEnabled(bool on) { g_enabled = on; }
bool DeadlinePacingEnabled() { return g_enabled.load(); }
#endif

}  // namespace tavro
