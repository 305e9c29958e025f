#include "engine/sound_hold.h"

#include <chrono>

namespace tavro {

void SoundHold::Hold() {
  std::lock_guard<std::mutex> lock(m_);
  held_.store(1);
}

void SoundHold::Release() {
  {
    std::lock_guard<std::mutex> lock(m_);
    held_.store(0);
  }
  cv_.notify_all();
}

void SoundHold::Wake() {
  { std::lock_guard<std::mutex> lock(m_); }
  cv_.notify_all();
}

bool SoundHold::Pass(const std::atomic<int32_t> &stop) {
  std::unique_lock<std::mutex> lock(m_);
  // The stop flag is written without this lock, so the wait looks at it
  // again at least every 20 ms even if no Wake reaches it.
  while (held_.load() != 0 && stop.load() == 0)
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  return stop.load() == 0;
}

}  // namespace tavro
