#include "engine/export_waits.h"

#include <chrono>

namespace tavro {

namespace {

// The stop flag of the port thread running this code; null on a caller's
// thread.
thread_local const std::atomic<int32_t> *t_stop = nullptr;

// How often a port thread's wait looks at its stop flag, and how often it
// tries the control lock again: a plain try, which every lock checker
// follows (a timed lock is not followed by all of them).
constexpr std::chrono::milliseconds kRecheck{10};
constexpr uint32_t kLockRetryMs = 2;

}  // namespace

PortThreadMark::PortThreadMark(const std::atomic<int32_t> &stop) : outer_(t_stop) { t_stop = &stop; }

PortThreadMark::~PortThreadMark() { t_stop = outer_; }

bool CallingThreadTold() { return t_stop != nullptr && t_stop->load() != 0; }

ControlLock::ControlLock(PlayPort &port) : m_(port.control) {
  if (t_stop == nullptr) {
    m_.lock();
    held_ = true;
    return;
  }
  while (!m_.try_lock()) {
    if (CallingThreadTold()) return;
    platform::sleep_ms(kLockRetryMs);
  }
  held_ = true;
}

ControlLock::~ControlLock() {
  if (held_) m_.unlock();
}

bool WaitForThreadEnd(platform::Thread &thread) {
  if (t_stop == nullptr) return thread.wait(platform::kWaitForever);
  while (!thread.wait(static_cast<uint32_t>(kRecheck.count())))
    if (CallingThreadTold()) return false;
  return true;
}

TAVRO_BOOL Refuse(PlayPort &port, int32_t error) {
  port.nLastError = error;
  return 0;
}

}  // namespace tavro
