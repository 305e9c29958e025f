// A silent output with the timing of a real one: a thread pulls a period
// of 256 frames every 32 ms against the monotonic clock and throws the
// sound away. Deadlines are absolute, so the rate does not drift; after a
// stall of more than a few periods the clock is taken up afresh instead of
// catching up in a burst.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound_device/sound_output.h"

namespace tavro::platform {

namespace {

using steady = std::chrono::steady_clock;

constexpr auto kPeriod = std::chrono::microseconds(1000000ull * kSoundPeriodFrames / kSoundRate);
constexpr int kMaxLatePeriods = 4;

struct SilentOutput {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

void Run(SoundOutput *out, SilentOutput *state) {
  std::vector<int16_t> scratch(kSoundPeriodFrames);
  auto next = steady::now() + kPeriod;
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    if (state->cv.wait_until(lock, next, [state] { return state->stop; })) return;
    lock.unlock();
    out->pull(out, scratch.data(), kSoundPeriodFrames);
    next += kPeriod;
    const auto now = steady::now();
    if (now > next + kMaxLatePeriods * kPeriod) next = now + kPeriod;
    lock.lock();
  }
}

bool Init(SoundOutput *out) {
  auto *state = new SilentOutput;
  try {
    state->thread = std::thread(&Run, out, state);
  } catch (...) {
    delete state;
    return false;
  }
  out->priv = state;
  return true;
}

void Uninit(SoundOutput *out) {
  auto *state = static_cast<SilentOutput *>(out->priv);
  if (!state) return;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stop = true;
  }
  state->cv.notify_all();
  state->thread.join();
  delete state;
  out->priv = nullptr;
}

}  // namespace

const SoundOutputDriver kSoundOutputSilent = {
    .name = "silent",
    .init = &Init,
    .uninit = &Uninit,
    .lost = nullptr,
    .settled = nullptr,
    .thread_done = nullptr,
};

}  // namespace tavro::platform
