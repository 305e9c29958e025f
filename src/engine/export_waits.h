// The waits an export makes on the port's locks and threads, made safe for
// the callbacks.
//
// The callbacks run on the ports' own threads (a play thread, a sound
// thread), so an export called on one of them was called from a callback,
// perhaps while another caller holds the same port's control lock and
// waits for that very thread to end. Two rules keep every such chain of
// waits from closing into a circle:
//  - whoever waits for a port thread tells it to stop first (bStop,
//    bSoundStop), before it waits;
//  - on a port thread, every wait of an export gives up as soon as the
//    thread's own stop flag is set: the one holding what it waits for may
//    be waiting for it. The export then fails with 0 and the port's last
//    error TAVRO_ERROR_THREAD_STOPPING.
// An export that could only do its work by waiting for the calling thread
// itself (Stop from a callback of the port's play thread) fails at once,
// without effect, with TAVRO_ERROR_CALLBACK_THREAD.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/play_port.h"
#include "platform/kernel.h"
#include "tavro_mp4play.h"

namespace tavro {

// Marks the running thread, while the object lives, as a port thread whose
// stop flag is `stop`. The play and sound threads make one first thing.
class PortThreadMark {
 public:
  explicit PortThreadMark(const std::atomic<int32_t> &stop);
  ~PortThreadMark();
  PortThreadMark(const PortThreadMark &) = delete;
  PortThreadMark &operator=(const PortThreadMark &) = delete;

 private:
  const std::atomic<int32_t> *outer_;
};

// True on a port thread that has been told to stop.
bool CallingThreadTold();

// Holds the port's control lock while it lives. On a caller's own thread
// it waits as long as it takes (the holder waits only for threads it has
// told to stop, and they give up their waits); on a port thread it gives
// up once that thread is told to stop, and then holds nothing.
class ControlLock {
 public:
  explicit ControlLock(PlayPort &port);
  ~ControlLock();
  ControlLock(const ControlLock &) = delete;
  ControlLock &operator=(const ControlLock &) = delete;
  explicit operator bool() const { return held_; }

 private:
  std::recursive_mutex &m_;
  bool held_ = false;
};

// Waits for a port thread that has been told to stop to end. False only on
// a port thread told to stop itself meanwhile (the thread waited for is
// then left running, told to stop).
bool WaitForThreadEnd(platform::Thread &thread);

// The failure of an export that gave up: sets the port's last error, 0.
TAVRO_BOOL Refuse(PlayPort &port, int32_t error);

}  // namespace tavro
