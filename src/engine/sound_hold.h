// The hold on a port's sound thread while the speed level is away from
// normal. The thread is never suspended wherever it happens to be: it
// passes this gate between two audio blocks, holding no lock, and stays at
// it while the hold is on, so a held thread queues no audio. The wait ends
// when the hold is released or the thread is told to stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavro {

class SoundHold {
 public:
  void Hold();
  void Release();
  bool IsHeld() const { return held_.load() != 0; }

  // The sound thread, between two blocks: returns at once when no hold is
  // on, else when it is released or *stop becomes nonzero. True when the
  // thread may go on (not stopped).
  bool Pass(const std::atomic<int32_t> &stop);

  // Wakes a waiting thread so that it looks at its stop flag again.
  void Wake();

 private:
  std::atomic<int32_t> held_{0};
  std::mutex m_;
  std::condition_variable cv_;
};

}  // namespace tavro
