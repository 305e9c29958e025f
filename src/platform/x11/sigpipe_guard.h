// Keeps a write to a socket whose peer has gone (a dead X server) from ending
// the process with SIGPIPE, without touching the process's signal handlers.
//
// While a guard lives, SIGPIPE is blocked in the calling thread; a SIGPIPE
// raised by this thread's writes meanwhile is taken off the pending set before
// the old mask comes back. The write itself then just fails with EPIPE, which
// the caller sees as a broken connection.
// Only the platform layer uses it.
#pragma once

#include <signal.h>

namespace tavro::platform {

class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard &) = delete;
  SigpipeGuard &operator=(const SigpipeGuard &) = delete;

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool blocked_ = false;
};

}  // namespace tavro::platform
