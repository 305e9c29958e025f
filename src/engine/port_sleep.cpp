#include "engine/port_sleep.h"

#include <algorithm>

#include "engine/play_port.h"
#include "platform/kernel.h"

namespace tavro {

namespace {
constexpr int64_t kSliceMs = 4;
}

bool SleepUnlessStopped(PlayPort &port, int64_t ms) {
  if (ms <= 0) return port.bStop.load() == 0;
  const uint64_t end = platform::Clock::now_ns() + uint64_t(ms) * 1000000u;
  while (port.bStop.load() == 0) {
    const uint64_t now = platform::Clock::now_ns();
    if (now >= end) return true;
    const int64_t left_ms = int64_t((end - now + 999999) / 1000000);
    platform::sleep_ms(uint32_t(std::min(left_ms, kSliceMs)));
  }
  return false;
}

}  // namespace tavro
